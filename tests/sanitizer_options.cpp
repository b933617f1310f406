// Sanitizer settings of the test programs in a sanitized build, so that a
// plain ctest in that build behaves as tools/test-all does. The environment
// (ASAN_OPTIONS, UBSAN_OPTIONS) still adds to them and wins.
//
// A failing allocation returns null instead of ending the process, as the
// system's allocator does; allocations above 768 MiB fail, which is how the
// death tests of exhausted memory get their failure.

extern "C" const char *
__asan_default_options()
{
	return "allocator_may_return_null=1:max_allocation_size_mb=768:detect_leaks=1";
}

extern "C" const char *
__ubsan_default_options()
{
	return "print_stacktrace=1:halt_on_error=1";
}

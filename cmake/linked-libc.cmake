# The C library the compiler links into the static programs, written to
# linked-libc in the build directory: a distribution names its source in
# the packages' Built-Using (debian/built-using). A cross build may link
# the target's multiarch libc6-dev or the cross toolchain's.
set(target)
if(CMAKE_CXX_COMPILER_TARGET)
  set(target --target=${CMAKE_CXX_COMPILER_TARGET})
endif()
separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${target} ${flags} -print-file-name=libc.a
  OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH "${libc}" libc)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/linked-libc CONTENT "${libc}\n")

# libFuzzer targets, one per input surface (VARNEL_FUZZ, clang). Each runs as
# the CTest case fuzz.<target> over VARNEL_FUZZ_RUNS inputs from a fixed
# seed, starting from its committed corpus tests/fuzz/corpus/<target>, whose
# files are also the regression cases of crashes found before. New inputs go
# to the build directory, never into the source tree.

set(VARNEL_FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz target runs as a test")
set(VARNEL_FUZZ_TARGETS vesk_list vesk_extract shellsplit cleanpath fullname mcmp lines getopt)
set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

add_custom_target(fuzz_targets)
foreach(t ${VARNEL_FUZZ_TARGETS})
  add_executable(${t}_fuzz ${fuzz_dir}/${t}_fuzz.cpp)
  target_link_libraries(${t}_fuzz PRIVATE vnutil)
  target_link_options(${t}_fuzz PRIVATE -fsanitize=fuzzer)
  target_compile_options(${t}_fuzz PRIVATE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
  add_dependencies(fuzz_targets ${t}_fuzz)
  add_test(NAME fuzz.${t}
    COMMAND sh ${fuzz_dir}/run-one $<TARGET_FILE:${t}_fuzz> ${fuzz_dir}
      ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus -runs=${VARNEL_FUZZ_RUNS} -seed=1)
  set_tests_properties(fuzz.${t} PROPERTIES LABELS fuzz TIMEOUT 600)
endforeach()

# The reader's harnesses link the program's reader without its main.
foreach(t vesk_list vesk_extract)
  target_link_libraries(${t}_fuzz PRIVATE veskreader)
endforeach()

# shellSplit ends the process on a refused line; the harness intercepts it.
target_link_options(shellsplit_fuzz PRIVATE -Wl,--wrap=exit)

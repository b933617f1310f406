# The command runner's self-test: statuses of two-command lines and the
# reaping of every child, then an argument line that must exit with 7.
add_executable(popensystem_main ${CMAKE_CURRENT_SOURCE_DIR}/popensystem_main.cpp)
target_link_libraries(popensystem_main PRIVATE vnutil)
add_test(NAME popensystem.self COMMAND popensystem_main)
add_test(NAME popensystem.self_empty_arg COMMAND popensystem_main "")
add_test(NAME popensystem.exit7 COMMAND popensystem_main "/bin/sh -c 'exit 7'")
add_test(NAME popensystem.exit7_pipeline
  COMMAND popensystem_main "/bin/sh -c 'exit 7' | /bin/true")
# A line that exits otherwise must make the self-test fail.
add_test(NAME popensystem.exit6_fails COMMAND popensystem_main "/bin/sh -c 'exit 6'")
set_tests_properties(popensystem.exit6_fails PROPERTIES
  PASS_REGULAR_EXPRESSION "Incorrect status from system\\(/bin/sh -c 'exit 6'\\)")

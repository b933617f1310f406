# treestate_test runs the build's package tree check and its staging of the
# demo tree. package_build, in a plain build only, configures and builds an
# installer of a tree of its own in a scratch build directory: it checks
# the build itself, not code that a sanitizer or another word size could
# change.
if(TARGET treestate_test)
  target_compile_definitions(treestate_test PRIVATE
    CMAKE_PATH="${CMAKE_COMMAND}" STAGE_SCRIPT="${VARNEL_STAGE_SCRIPT}")
  test_runs(treestate_test TREESTATE_PATH treestate)
endif()
if(NOT VARNEL_SANITIZE AND NOT VARNEL_FUZZ AND NOT VARNEL_M32 AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME build.PackageTreeChecked
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/package-build
      -DCXX=${CMAKE_CXX_COMPILER}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/package_build.cmake)
  set_tests_properties(build.PackageTreeChecked PROPERTIES TIMEOUT 600)
endif()

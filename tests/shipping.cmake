# The installer as shipped, and the vesk it carries byte for byte, hold no
# debug information (VARNEL_STRIP).
if(VARNEL_STRIP AND CMAKE_READELF)
  add_test(NAME build.ShippedWithoutDebugInfo
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
      "-DPROGRAMS=${CMAKE_BINARY_DIR}/extractor;$<TARGET_FILE:extractor_stub>;$<TARGET_FILE:vesk>"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/no_debug_info.cmake)
endif()

# The shipped programs are static (VARNEL_STATIC): no interpreter asked for,
# no shared library needed; hardened (VARNEL_HARDEN), they are static-pie,
# read-only after relocation, bound at start and have a stack that cannot
# be executed. elfcheck reads the program headers of any machine's ELF.
add_executable(elfcheck elfcheck.cpp)
target_link_libraries(elfcheck PRIVATE installer_bundle)
set(shipped ${CMAKE_BINARY_DIR}/extractor $<TARGET_FILE:extractor_stub> $<TARGET_FILE:vesk>
  $<TARGET_FILE:vn>)
if(VARNEL_STATIC)
  add_test(NAME build.ShippedStatic COMMAND elfcheck static ${shipped})
endif()
if(VARNEL_STATIC AND VARNEL_HARDEN)
  add_test(NAME build.ShippedHardened COMMAND elfcheck hardened ${shipped})
  # The compile flags are not in the headers: the compile commands of the
  # sources the shipped programs are built from carry them.
  add_test(NAME build.ShippedCompiledHardened
    COMMAND ${CMAKE_COMMAND} -DCOMMANDS=${CMAKE_BINARY_DIR}/compile_commands.json
      "-DSOURCES=${CMAKE_SOURCE_DIR}/src/;${CMAKE_SOURCE_DIR}/pkg/"
      "-DFLAGS=${VARNEL_HARDEN_COMPILE}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/hardened_flags.cmake)
endif()

# cmake --install puts the programs and manual pages in place.
add_test(NAME build.InstallsProgramsAndPages
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-tree
    -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/install_tree.cmake)

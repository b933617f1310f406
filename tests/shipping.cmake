# The installer as shipped, and the vesk it carries byte for byte, hold no
# debug information (VARNEL_STRIP).
if(VARNEL_STRIP AND CMAKE_READELF)
  add_test(NAME build.ShippedWithoutDebugInfo
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
      "-DPROGRAMS=${CMAKE_BINARY_DIR}/extractor;$<TARGET_FILE:extractor_stub>;$<TARGET_FILE:vesk>"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/no_debug_info.cmake)
endif()

# The shipped programs are static (VARNEL_STATIC): no dynamic section, no
# interpreter.
if(VARNEL_STATIC AND CMAKE_READELF)
  add_test(NAME build.ShippedStatic
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
      "-DPROGRAMS=${CMAKE_BINARY_DIR}/extractor;$<TARGET_FILE:extractor_stub>;$<TARGET_FILE:vesk>;$<TARGET_FILE:vn>"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/static.cmake)
endif()

# cmake --install puts the programs and manual pages in place.
add_test(NAME build.InstallsProgramsAndPages
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-tree
    -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/install_tree.cmake)

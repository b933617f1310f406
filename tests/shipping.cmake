# The installer as shipped, and the vesk it carries byte for byte, hold no
# debug information (VARNEL_STRIP).
if(VARNEL_STRIP AND CMAKE_READELF)
  add_test(NAME build.ShippedWithoutDebugInfo
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
      "-DPROGRAMS=$<TARGET_FILE:extractor>;$<TARGET_FILE:vesk>"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/no_debug_info.cmake)
endif()

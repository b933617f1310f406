# images_test looks at the images appended to extractor itself.
if(TARGET images_test)
  target_link_libraries(images_test PRIVATE installer_bundle)
  target_include_directories(images_test PRIVATE ${CMAKE_SOURCE_DIR}/tools)
  target_compile_definitions(images_test PRIVATE PACKAGE_DIR="${VARNEL_PACKAGE_DIR}")
  test_runs(images_test EXTRACTOR_PATH extractor)
endif()

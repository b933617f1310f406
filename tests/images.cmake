# images_test looks at the images compiled into extractor itself.
if(TARGET images_test)
  target_link_libraries(images_test PRIVATE vn_tool_image extractor_archive_image)
  target_compile_definitions(images_test PRIVATE PACKAGE_DIR="${VARNEL_PACKAGE_DIR}")
endif()

# tmpdir_test runs extractor_rec (installer.cmake) with base directories
# that others could or could not change.
if(TARGET tmpdir_test AND COMMAND varnel_add_installer)
  target_compile_definitions(tmpdir_test PRIVATE REC_INSTALLER="$<TARGET_FILE:extractor_rec>")
  add_dependencies(tmpdir_test extractor_rec)
endif()

# tmpdir_test runs extractor_rec (installer.cmake) with base directories
# that others could or could not change.
if(TARGET extractor_rec)
  test_runs(tmpdir_test REC_INSTALLER extractor_rec)
endif()

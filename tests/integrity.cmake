# integrity_test runs copies of the installers cut short or with one byte
# changed, the installer's own words (--help, --version, --info, --list,
# --check, --extract) and the demo installer in a bare chroot. It reads the
# index with bundle_decode, compares the demo installer's tree with the demo
# package and extractor_rec's (installer.cmake) with fixtures/recpkg, whose
# vn writes down every call.
if(TARGET integrity_test AND TARGET extractor_rec)
  target_link_libraries(integrity_test PRIVATE installer_bundle)
  target_compile_definitions(integrity_test PRIVATE
    DEMO_PACKAGE_DIR="${VARNEL_PACKAGE_DIR}"
    REC_PACKAGE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/recpkg"
    PROJECT_VERSION_TEXT="${PROJECT_VERSION}")
  test_runs(integrity_test EXTRACTOR_PATH extractor REC_INSTALLER extractor_rec)
endif()

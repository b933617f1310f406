# maker_test installs the build (cmake --install) below a scratch prefix and
# makes installers with the maker found there, to compare them with the
# build's own: the demo's and extractor_brand (installer.cmake).
if(TARGET maker_test AND TARGET extractor_brand)
  target_compile_definitions(maker_test PRIVATE
    DEMO_PACKAGE_DIR="${VARNEL_PACKAGE_DIR}"
    REC_PACKAGE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/recpkg"
    CMAKE_PATH="${CMAKE_COMMAND}")
  test_runs(maker_test EXTRACTOR_PATH extractor BRAND_INSTALLER extractor_brand
    MKINSTALLER_PATH mkinstaller)
endif()
# maker_out_test runs the build's maker (build/maker, laid out as installed).
test_runs(maker_out_test MAKER_PATH varnel_mkinstaller)
if(TARGET maker_out_test)
  add_dependencies(maker_out_test maker)
endif()

# maker_test installs the build (cmake --install) below a scratch prefix and
# makes installers with the maker found there, to compare them with the
# build's own: the demo's (given the demo's identity, which is not the
# maker's default) and extractor_brand (installer.cmake).
if(TARGET maker_test AND TARGET extractor_brand)
  target_compile_definitions(maker_test PRIVATE
    DEMO_PACKAGE_DIR="${VARNEL_PACKAGE_DIR}"
    REC_PACKAGE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/recpkg"
    CMAKE_PATH="${CMAKE_COMMAND}"
    DEMO_NAME="${VARNEL_PRODUCT_NAME}" DEMO_SUPPORT_TEXT="${VARNEL_SUPPORT_TEXT}"
    DEMO_DEFAULT_DIR="${VARNEL_DEFAULT_DIR}" DEMO_LINKS_TEXT="${VARNEL_LINKS_TEXT}")
  test_runs(maker_test EXTRACTOR_PATH extractor BRAND_INSTALLER extractor_brand
    MKINSTALLER_PATH mkinstaller)
endif()

# identity_test calls the maker's identity routine itself.
if(TARGET identity_test)
  target_sources(identity_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/maker/identity.cpp)
  target_include_directories(identity_test PRIVATE ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(identity_test PRIVATE installer_bundle)
endif()

# maker_out_test runs the build's maker (build/maker, laid out as installed).
test_runs(maker_out_test MAKER_PATH varnel_mkinstaller)
if(TARGET maker_out_test)
  add_dependencies(maker_out_test maker)
endif()

# room_test makes installers of trees of its own with the build's maker.
test_runs(room_test MAKER_PATH varnel_mkinstaller DEMO_VN vn)
if(TARGET room_test)
  add_dependencies(room_test maker)
endif()

# The 32-bit build's own maker deflates with zlib: its bytes are not the
# host maker's that made the build's installers.
if(TARGET maker_test AND VARNEL_M32)
  target_compile_definitions(maker_test PRIVATE MAKER_OTHER_COMPRESSOR=1)
endif()

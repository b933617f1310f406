# members_test makes installers of its own: the demo installer's program
# with the tool image and an archive image that mkimage splits into members
# of one byte, of exactly MEMBER_DATA or with an empty member at the end
# after members of the maker's size (and a tool that notes how wide its
# pipe is, and images damaged on purpose). It reads the index with bundle_decode and the member headers
# with member_size.
if(TARGET members_test)
  target_link_libraries(members_test PRIVATE installer_bundle)
  target_include_directories(members_test PRIVATE ${CMAKE_SOURCE_DIR}/tools)
  target_compile_definitions(members_test PRIVATE
    DEMO_PACKAGE_DIR="${VARNEL_PACKAGE_DIR}"
    DEMO_ARCHIVE="${VARNEL_IMAGE_DIR}/extractor/veskball"
    TOOL_IMAGE="${VARNEL_IMAGE_DIR}/extractor/tool_image.gz")
  test_runs(members_test EXTRACTOR_PATH extractor MKIMAGE_PATH mkimage
    MKINSTALLER_PATH mkinstaller)
endif()

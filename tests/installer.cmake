# installer_test runs whole installers: the demo one (extractor) and two
# built here from the package trees in fixtures/:
#   extractor_rec    recpkg: a vn that records how it is called, a link list
#                    and a "gnu" directory;
#   extractor_plain  plainpkg: only a vn, no link list and no "gnu".
# stage-tree.cmake keeps the modes of the trees, so vn stays 0755.
if(TARGET installer_test AND COMMAND varnel_add_installer)
  set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
  varnel_add_installer(extractor_rec ${fixtures}/recpkg)
  varnel_add_installer(extractor_plain ${fixtures}/plainpkg)
  target_compile_definitions(installer_test PRIVATE
    EXTRACTOR_PATH="$<TARGET_FILE:extractor>"
    REC_INSTALLER="$<TARGET_FILE:extractor_rec>"
    PLAIN_INSTALLER="$<TARGET_FILE:extractor_plain>"
    DEMO_PACKAGE_DIR="${VARNEL_PACKAGE_DIR}")
  add_dependencies(installer_test extractor extractor_rec extractor_plain)
endif()

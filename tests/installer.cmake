# installer_test runs whole installers: the demo one (extractor) and two
# built here from the package trees in fixtures/:
#   extractor_rec    recpkg: a vn that records how it is called, a link list
#                    and a "gnu" directory;
#   extractor_plain  plainpkg: only a vn, no link list and no "gnu";
#   extractor_brand  recpkg again, for another product: its own name,
#                    support paragraph, default directory, links
#                    paragraph and package version;
#   extractor_shell  pkg/shell: the shell vn that varnel-package(7) shows,
#                    the whole package;
#   extractor_nointerp  nointerppkg: a vn whose interpreter is missing.
# stage-tree.cmake keeps the modes of the trees, so vn stays 0755.
# extractor_rec also serves the tests of load and of the temporary
# directory (faults.cmake, tmpdir.cmake).
if(TARGET installer_test AND COMMAND varnel_add_installer)
  set(fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
  varnel_add_installer(extractor_rec ${fixtures}/recpkg)
  varnel_add_installer(extractor_plain ${fixtures}/plainpkg)
  varnel_add_installer(extractor_brand ${fixtures}/recpkg
    PRODUCT_NAME "Acme \"Widgets\" 100%s"
    SUPPORT_TEXT "Call Acme on 0800 555 0100 (a\\b).\\nThanks!\\n"
    DEFAULT_DIR "/opt/acme widgets"
    LINKS_TEXT "Links to \"widget\" go in /opt/bin 100%s.\\n"
    PACKAGE_VERSION "4.2 \"Acme\" 100%s")
  varnel_add_installer(extractor_shell ${CMAKE_SOURCE_DIR}/pkg/shell)
  varnel_add_installer(extractor_nointerp ${fixtures}/nointerppkg)
  target_compile_definitions(installer_test PRIVATE DEMO_PACKAGE_DIR="${VARNEL_PACKAGE_DIR}")
  test_runs(installer_test EXTRACTOR_PATH extractor REC_INSTALLER extractor_rec
    PLAIN_INSTALLER extractor_plain BRAND_INSTALLER extractor_brand
    SHELL_INSTALLER extractor_shell NOINTERP_INSTALLER extractor_nointerp)
endif()

# cmake --install puts the three programs in bin and their manual pages in
# man1 below the install prefix. Test installers and the stand-in vn are not installed.
include(GNUInstallDirs)
install(TARGETS vesk mkvesk extractor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/vesk.1 ${CMAKE_SOURCE_DIR}/man/mkvesk.1
  ${CMAKE_SOURCE_DIR}/man/extractor.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cmake --install puts the three programs in bin, their manual pages in
# man1 and the contract of a package's vn command, varnel-package(7), in
# man7 below the install prefix. Test installers and the stand-in vn are
# not installed.
include(GNUInstallDirs)
install(TARGETS vesk mkvesk extractor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/vesk.1 ${CMAKE_SOURCE_DIR}/man/mkvesk.1
  ${CMAKE_SOURCE_DIR}/man/extractor.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/man/varnel-package.7
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)

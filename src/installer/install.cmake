# cmake --install puts vesk, mkvesk and the installer maker varnel-mkinstaller
# in bin, the installer stub and the vesk an installer carries in
# libexec/varnel-mkinstaller (where the maker finds them, beside itself),
# the manual pages in man1 and the contract of a package's vn command,
# varnel-package(7), in man7 below the install prefix. No installer
# is installed: the demo's and the tests' are made by the build only.
include(GNUInstallDirs)
install(TARGETS vesk mkvesk varnel_mkinstaller RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The maker looks in ../libexec/varnel-mkinstaller from its own directory,
# then in ../lib/TRIPLET/varnel-mkinstaller, where a distribution puts the
# parts of each machine side by side (VARNEL_PARTS_DIR, below the prefix).
set(VARNEL_PARTS_DIR ${CMAKE_INSTALL_LIBEXECDIR}/varnel-mkinstaller CACHE STRING
  "Where cmake --install puts the installer stub and the vesk it carries")
install(TARGETS extractor_stub RUNTIME DESTINATION ${VARNEL_PARTS_DIR})
install(PROGRAMS $<TARGET_FILE:vesk> DESTINATION ${VARNEL_PARTS_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/vesk.1 ${CMAKE_SOURCE_DIR}/man/mkvesk.1
  ${CMAKE_SOURCE_DIR}/man/extractor.1 ${CMAKE_SOURCE_DIR}/man/varnel-mkinstaller.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/man/varnel-package.7
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)

# cmake -DBUILD=dir -DPREFIX=dir -P install_tree.cmake
#
# Installs the build below PREFIX and checks that exactly the tools, the
# maker with what it needs beside it and the manual pages arrive, and no
# installer.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
file(GLOB_RECURSE got RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT got)
include(GNUInstallDirs)
set(lib ${CMAKE_INSTALL_LIBEXECDIR}/varnel-mkinstaller)
set(want ${CMAKE_INSTALL_BINDIR}/mkvesk ${CMAKE_INSTALL_BINDIR}/vesk
  ${CMAKE_INSTALL_BINDIR}/varnel-mkinstaller
  ${lib}/extractor-stub ${lib}/vesk
  ${CMAKE_INSTALL_MANDIR}/man1/extractor.1 ${CMAKE_INSTALL_MANDIR}/man1/mkvesk.1
  ${CMAKE_INSTALL_MANDIR}/man1/varnel-mkinstaller.1
  ${CMAKE_INSTALL_MANDIR}/man1/vesk.1 ${CMAKE_INSTALL_MANDIR}/man7/varnel-package.7)
list(SORT want)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "installed:\n  ${got}\nexpected:\n  ${want}")
endif()
file(REMOVE_RECURSE ${PREFIX})

# The programs the build runs while it builds: treestate (a tree's state),
# the installer maker and unbundle (an installer's images taken out again
# for the tests). A cross build, and the 32-bit build, cannot run what they
# link for their target while they build (nor link the maker's own
# compressor for i386): they take these programs from a native build of
# the same tree, named by VARNEL_HOST_TOOLS, and build/maker is the host's
# maker with the target's stub and vesk. The target's own maker is still
# built and installed, for the target's machine.
#   VARNEL_TREESTATE, VARNEL_UNBUNDLE, VARNEL_MAKER_PROGRAM  the commands
#   VARNEL_HOST_BUILT                                        ON: from the host
if(CMAKE_CROSSCOMPILING OR VARNEL_M32)
  set(VARNEL_HOST_BUILT ON)
else()
  set(VARNEL_HOST_BUILT OFF)
endif()
set(VARNEL_HOST_TOOLS "" CACHE PATH
  "A native build directory of this tree whose build-time programs a cross or 32-bit build runs")
if(NOT VARNEL_HOST_BUILT)
  set(VARNEL_TREESTATE treestate)
  set(VARNEL_UNBUNDLE unbundle)
  set(VARNEL_MAKER_PROGRAM $<TARGET_FILE:varnel_mkinstaller>)
  return()
endif()
set(host_programs treestate unbundle maker/bin/varnel-mkinstaller)
if(NOT VARNEL_HOST_TOOLS)
  message(FATAL_ERROR "A cross or 32-bit build runs the build-time programs of a native "
    "build: build them with\n"
    "  cmake -S ${CMAKE_SOURCE_DIR} -B build -G Ninja && cmake --build build --target host_tools\n"
    "and name that directory with -DVARNEL_HOST_TOOLS=build")
endif()
get_filename_component(VARNEL_HOST_TOOLS ${VARNEL_HOST_TOOLS} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
foreach(p ${host_programs})
  if(NOT EXISTS ${VARNEL_HOST_TOOLS}/${p})
    message(FATAL_ERROR "VARNEL_HOST_TOOLS=${VARNEL_HOST_TOOLS} has no ${p}: build it there "
      "with\n  cmake --build ${VARNEL_HOST_TOOLS} --target host_tools")
  endif()
endforeach()
message(STATUS "Build-time programs from the native build ${VARNEL_HOST_TOOLS}")
set(VARNEL_TREESTATE ${VARNEL_HOST_TOOLS}/treestate)
set(VARNEL_UNBUNDLE ${VARNEL_HOST_TOOLS}/unbundle)
# Copied into build/maker, where it finds the target's parts beside it.
set(VARNEL_MAKER_PROGRAM ${CMAKE_BINARY_DIR}/maker/bin/varnel-mkinstaller)
add_custom_command(OUTPUT ${VARNEL_MAKER_PROGRAM}
  COMMAND ${CMAKE_COMMAND} -E copy ${VARNEL_HOST_TOOLS}/maker/bin/varnel-mkinstaller
    ${CMAKE_BINARY_DIR}/maker/bin/
  DEPENDS ${VARNEL_HOST_TOOLS}/maker/bin/varnel-mkinstaller
  COMMENT "Taking the host's maker from ${VARNEL_HOST_TOOLS}"
  VERBATIM)
add_custom_target(host_maker DEPENDS ${VARNEL_MAKER_PROGRAM})

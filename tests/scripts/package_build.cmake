# cmake -DSOURCE_DIR=dir -DWORK=dir -DCXX=compiler -P package_build.cmake
#
# Builds the installer of a package tree of its own in WORK/build, as a
# packager would, and checks that the build archives the tree again after
# a change of mode alone, leaves an unchanged tree alone, and stops with a
# message naming the file when the tree has no executable vn at its top.

cmake_minimum_required(VERSION 3.25)

set(pkg ${WORK}/pkg)
set(b ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${pkg})
file(WRITE ${pkg}/vn "#!/bin/sh\nexit 0\n")
file(WRITE ${pkg}/data "data\n")
file(CHMOD ${pkg}/vn PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
file(CHMOD ${pkg}/data PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${b} -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_TESTING=OFF -DVARNEL_PACKAGE_DIR=${pkg}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()

# build(RESULT OUTPUT): builds the installer.
function(build rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${b} --target extractor
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# expect_build(WHAT ARCHIVED): a build that succeeds and archives the
# tree again or not.
function(expect_build what archived)
  build(rc out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the build failed:\n${out}")
  endif()
  string(FIND "${out}" "Archiving ${pkg}" at)
  if(archived AND at EQUAL -1)
    message(FATAL_ERROR "${what}: the tree was not archived again:\n${out}")
  elseif(NOT archived AND NOT at EQUAL -1)
    message(FATAL_ERROR "${what}: the tree was archived again:\n${out}")
  endif()
endfunction()

# expect_mode(MODE): the archive holds data with that mode field.
function(expect_mode mode)
  file(READ ${b}/images/extractor/veskball archive)
  string(FIND "${archive}" "varnel/data0000000005data\n" at)
  string(LENGTH "varnel/data0000000005data\n" n)
  math(EXPR at "${at} + ${n} + 10")
  string(SUBSTRING "${archive}" ${at} 3 got)
  if(NOT got STREQUAL mode)
    message(FATAL_ERROR "the archive gives data the mode ${got}, not ${mode}")
  endif()
endfunction()

expect_build("first build" TRUE)
expect_mode(644)
expect_build("nothing changed" FALSE)
file(CHMOD ${pkg}/data PERMISSIONS OWNER_READ OWNER_WRITE)
expect_build("mode changed" TRUE)
expect_mode(600)

file(CHMOD ${pkg}/vn PERMISSIONS OWNER_READ OWNER_WRITE)
build(rc out)
string(FIND "${out}" "${pkg}/vn: not executable" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "vn not executable: status ${rc}, output:\n${out}")
endif()
file(REMOVE ${pkg}/vn)
build(rc out)
string(FIND "${out}" "${pkg}/vn: missing" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "no vn: status ${rc}, output:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})

# The installer `extractor` and its two compiled-in images: the archive tool
# `vesk` and an archive (with modes) of the package tree below "varnel/".
# The default package is the demo package assembled here from pkg/ and the
# stand-in `vn` command.

set(VARNEL_DEMO_PACKAGE ${CMAKE_BINARY_DIR}/demo-package)
set(VARNEL_PACKAGE_DIR ${VARNEL_DEMO_PACKAGE} CACHE PATH
  "Directory whose contents become the package tree below varnel/ in extractor")
set(VARNEL_STAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/stage-tree.cmake)
set(VARNEL_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
include(${CMAKE_CURRENT_LIST_DIR}/identity.cmake)

# Two builds of the same sources in different build directories must give
# the same installer: debug information names sources and the compiler's
# working directory relative to the build directory. The installer carries
# vesk byte for byte, so vesk and the library it links need the same.
# GCC tries the prefix maps last one first, so this one goes last, ahead of
# any map of the source tree when the build directory lies inside it.
set(VARNEL_BUILD_PREFIX_MAP -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
target_compile_options(vnutil PRIVATE ${VARNEL_BUILD_PREFIX_MAP})
target_compile_options(vesk PRIVATE ${VARNEL_BUILD_PREFIX_MAP})

# What ships is linked without symbols and debug information (-s): the
# installers and the vesk they carry byte for byte, which is then also the
# vesk the tests run. The library and the tests keep theirs; sanitized and
# fuzz builds keep everything, for their reports.
if(VARNEL_SANITIZE OR VARNEL_FUZZ)
  set(VARNEL_STRIP_DEFAULT OFF)
else()
  set(VARNEL_STRIP_DEFAULT ON)
endif()
option(VARNEL_STRIP "Link vesk and the installers without symbols or debug information"
  ${VARNEL_STRIP_DEFAULT})
if(VARNEL_STRIP)
  target_link_options(vesk PRIVATE -s)
endif()

add_executable(mkimage tools/mkimage.cpp)
target_link_libraries(mkimage PRIVATE ZLIB::ZLIB)

# A tree is staged and archived again when its state changes: what treestate
# writes, on every build, of every entry's type, mode, size, time and link
# target. Time stamps alone would miss a change of mode; the state file is
# rewritten only when it differs, so an unchanged tree rebuilds nothing.
add_executable(treestate tools/treestate.cpp)

# The stand-in package command. It is built in a directory of its own: `vn`
# takes the directory it lies in for its installation.
add_executable(vn pkg/vn.cpp)
set_target_properties(vn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vn-build)
target_compile_options(vn PRIVATE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
  ${VARNEL_BUILD_PREFIX_MAP})

add_custom_target(demo_tree_state
  COMMAND treestate ${CMAKE_SOURCE_DIR}/pkg/tree ${CMAKE_BINARY_DIR}/demo-tree.state
  BYPRODUCTS ${CMAKE_BINARY_DIR}/demo-tree.state
  COMMENT "Reading the state of the demo package tree"
  VERBATIM)
# The demo's file modes are the repository's, not the checkout's (REPO_MODES).
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/demo-package.stamp
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE=${CMAKE_SOURCE_DIR}/pkg/tree
    -DDEST=${VARNEL_DEMO_PACKAGE}
    -DEXTRA=$<TARGET_FILE:vn>
    -DREPO_MODES=ON
    -P ${VARNEL_STAGE_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/demo-package.stamp
  DEPENDS vn ${VARNEL_STAGE_SCRIPT} ${CMAKE_BINARY_DIR}/demo-tree.state
  COMMENT "Assembling the demo package in ${VARNEL_DEMO_PACKAGE}"
  VERBATIM)
add_custom_target(demo_package ALL DEPENDS ${CMAKE_BINARY_DIR}/demo-package.stamp)

# The tool image is the same for every installer.
add_custom_command(
  OUTPUT ${VARNEL_IMAGE_DIR}/tool_image.gz ${VARNEL_IMAGE_DIR}/tool_image.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VARNEL_IMAGE_DIR}
  COMMAND mkimage tool_image $<TARGET_FILE:vesk>
    ${VARNEL_IMAGE_DIR}/tool_image.gz ${VARNEL_IMAGE_DIR}/tool_image.cpp
  DEPENDS mkimage vesk
  COMMENT "Compressing vesk into tool_image"
  VERBATIM)
set_source_files_properties(${VARNEL_IMAGE_DIR}/tool_image.cpp PROPERTIES
  OBJECT_DEPENDS ${VARNEL_IMAGE_DIR}/tool_image.gz)
add_library(vn_tool_image OBJECT ${VARNEL_IMAGE_DIR}/tool_image.cpp)
target_include_directories(vn_tool_image PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vn_tool_image PRIVATE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/src/=../
  ${VARNEL_BUILD_PREFIX_MAP})

# The installer's sources: extractor.cpp holds main and is built for each
# installer, with that installer's identity.h; its steps know no identity
# and are built once for all of them.
set(VARNEL_INSTALLER_STEPS)
foreach(f report tmpdir unpack existing command)
  list(APPEND VARNEL_INSTALLER_STEPS ${CMAKE_CURRENT_LIST_DIR}/${f}.cpp)
endforeach()
add_library(installer_steps OBJECT ${VARNEL_INSTALLER_STEPS})
target_link_libraries(installer_steps PRIVATE vnutil)
target_compile_options(installer_steps PRIVATE
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/src/=../ ${VARNEL_BUILD_PREFIX_MAP})

# varnel_add_installer(NAME PACKAGE_DIR [PRODUCT_NAME text] [SUPPORT_TEXT text]
#                      [DEFAULT_DIR dir] [DEPENDS file-or-target...])
#
# Adds the executable NAME: the installer whose archive image holds the
# contents of PACKAGE_DIR below "varnel/". DEPENDS names what must be built
# before PACKAGE_DIR is complete, when the build itself makes the tree.
# A PACKAGE_DIR without an executable vn at its top fails the build with a
# message naming that file.
# PRODUCT_NAME, SUPPORT_TEXT and DEFAULT_DIR default to the cache variables
# of identity.cmake.
# The archive image alone is the object library NAME_archive_image, for
# tests that look at the image itself.
function(varnel_add_installer name package_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PRODUCT_NAME;SUPPORT_TEXT;DEFAULT_DIR" "DEPENDS")
  set(dir ${VARNEL_IMAGE_DIR}/${name})
  file(MAKE_DIRECTORY ${dir})
  add_custom_target(${name}_package_state
    COMMAND treestate -x vn ${package_dir} ${dir}/package.state
    BYPRODUCTS ${dir}/package.state
    DEPENDS ${arg_DEPENDS}
    COMMENT "Checking the package tree ${package_dir} for ${name}"
    VERBATIM)
  foreach(v PRODUCT_NAME SUPPORT_TEXT DEFAULT_DIR)
    if(NOT DEFINED arg_${v})
      set(arg_${v} "${VARNEL_${v}}")
    endif()
  endforeach()
  varnel_identity_header(${dir}/identity/installer/identity.h
    "${arg_PRODUCT_NAME}" "${arg_SUPPORT_TEXT}" "${arg_DEFAULT_DIR}")
  add_custom_command(
    OUTPUT ${dir}/veskball
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=${package_dir}
      -DDEST=${dir}/root/varnel
      -DMKVESK=$<TARGET_FILE:mkvesk>
      -DARCHIVE=${dir}/veskball
      -P ${VARNEL_STAGE_SCRIPT}
    DEPENDS mkvesk ${VARNEL_STAGE_SCRIPT} ${dir}/package.state ${arg_DEPENDS}
    COMMENT "Archiving ${package_dir} for ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${dir}/archive_image.gz ${dir}/archive_image.cpp
    COMMAND mkimage archive_image ${dir}/veskball ${dir}/archive_image.gz ${dir}/archive_image.cpp
    DEPENDS mkimage ${dir}/veskball
    COMMENT "Compressing the package archive into archive_image for ${name}"
    VERBATIM)
  set_source_files_properties(${dir}/archive_image.cpp PROPERTIES
    OBJECT_DEPENDS ${dir}/archive_image.gz)

  add_library(${name}_archive_image OBJECT ${dir}/archive_image.cpp)
  target_include_directories(${name}_archive_image PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name}_archive_image PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/src/=../ ${VARNEL_BUILD_PREFIX_MAP})

  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/extractor.cpp)
  target_link_libraries(${name} PRIVATE installer_steps vn_tool_image ${name}_archive_image
    vnutil)
  if(VARNEL_STRIP)
    target_link_options(${name} PRIVATE -s)
  endif()
  target_include_directories(${name} PRIVATE ${dir}/identity)
  target_compile_options(${name} PRIVATE
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/src/=../ ${VARNEL_BUILD_PREFIX_MAP})
endfunction()

varnel_add_installer(extractor ${VARNEL_PACKAGE_DIR}
  DEPENDS ${CMAKE_BINARY_DIR}/demo-package.stamp)
set_target_properties(extractor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

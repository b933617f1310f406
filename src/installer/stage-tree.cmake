# cmake -DSOURCE=dir -DDEST=dir [-DEXTRA=file] [-DMKVESK=prog -DARCHIVE=file]
#       -DDEPFILE=file -DDEPTARGET=output -P stage-tree.cmake
#
# Makes DEST a fresh copy of the contents of SOURCE (modes and symbolic links
# kept), adds the program EXTRA at its top with mode 0755, and with MKVESK writes ARCHIVE, the archive
# with modes of the copy, made in DEST's parent so that every stored path
# begins with DEST's name. DEPFILE names every directory and regular file of
# SOURCE, so that the build reruns this when the tree changes: a directory's
# time stamp moves when an entry is added, removed or renamed in it.

cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE DEST DEPFILE DEPTARGET)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage-tree: ${var} not given")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${SOURCE}")
  message(FATAL_ERROR "stage-tree: package directory ${SOURCE} does not exist")
endif()

file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
file(COPY "${SOURCE}/" DESTINATION "${DEST}")
if(DEFINED EXTRA)
  # A built program's mode comes from the umask of the build: fix it.
  file(COPY "${EXTRA}" DESTINATION "${DEST}" FILE_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

if(DEFINED MKVESK)
  get_filename_component(parent "${DEST}" DIRECTORY)
  get_filename_component(top "${DEST}" NAME)
  execute_process(COMMAND "${MKVESK}" -m "${top}"
    WORKING_DIRECTORY "${parent}"
    OUTPUT_FILE "${ARCHIVE}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${ARCHIVE}")
    message(FATAL_ERROR "stage-tree: ${MKVESK} -m ${top} failed: ${rc}")
  endif()
endif()

function(depfile_escape out path)
  string(REPLACE " " "\\ " path "${path}")
  string(REPLACE "#" "\\#" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE entries LIST_DIRECTORIES true "${SOURCE}/*")
depfile_escape(line "${DEPTARGET}")
string(APPEND line ":")
depfile_escape(dir "${SOURCE}")
string(APPEND line " \\\n  ${dir}")
foreach(e IN LISTS entries)
  # A dangling link would look like a missing input forever.
  if(IS_SYMLINK "${e}")
    continue()
  endif()
  depfile_escape(e "${e}")
  string(APPEND line " \\\n  ${e}")
endforeach()
file(WRITE "${DEPFILE}" "${line}\n")

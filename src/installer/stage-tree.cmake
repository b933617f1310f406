# cmake -DSOURCE=dir -DDEST=dir [-DEXTRA=file] [-DREPO_MODES=ON]
#       [-DMKVESK=prog -DARCHIVE=file] -P stage-tree.cmake
#
# Makes DEST a fresh copy of the contents of SOURCE (modes and symbolic links
# kept), adds the program EXTRA at its top with mode 0755, and with MKVESK
# writes ARCHIVE, the archive with modes of the copy, made in DEST's parent
# so that every stored path begins with DEST's name. With REPO_MODES every regular file of the copy
# gets the mode the repository gives it rather than the checkout's, and
# every directory 0755.
# The build reruns this when treestate finds SOURCE changed.

cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE DEST)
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
if(REPO_MODES)
  # A checkout gives each file the repository's mode less the umask of
  # whoever checked it out. The repository records one bit of it, whether
  # the owner may execute the file, and that bit survives any sensible
  # umask: the file gets 0755 with it, 0644 without (find follows no link).
  # Its directories get 0755, as a checkout under the usual umask makes
  # them, so that mkvesk finds nothing to warn about.
  foreach(rule "-type;f;-perm;-0100;-exec;chmod;0755" "-type;f;!;-perm;-0100;-exec;chmod;0644"
      "-type;d;-exec;chmod;0755")
    execute_process(COMMAND find . ${rule} {} +
      WORKING_DIRECTORY "${DEST}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "stage-tree: cannot set the modes of the files of ${DEST}")
    endif()
  endforeach()
endif()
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

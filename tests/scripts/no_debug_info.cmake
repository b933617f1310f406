# cmake -DREADELF=prog -DPROGRAMS=a;b -P no_debug_info.cmake
#
# Fails when one of PROGRAMS has a section of debug information or a symbol
# table: what ships is linked without them.

cmake_minimum_required(VERSION 3.25)

foreach(p IN LISTS PROGRAMS)
  execute_process(COMMAND ${READELF} -S -W ${p}
    RESULT_VARIABLE rc OUTPUT_VARIABLE sections ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -S ${p} failed: ${err}")
  endif()
  string(REGEX MATCHALL "\\.(debug|zdebug)[_a-z.]*|\\.symtab" found "${sections}")
  if(found)
    message(FATAL_ERROR "${p} carries ${found}")
  endif()
  message(STATUS "${p}: no debug information, no symbol table")
endforeach()

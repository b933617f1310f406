# cmake -DREADELF=prog -DPROGRAMS=a;b -P static.cmake
#
# Fails when one of PROGRAMS has a dynamic section or asks for an
# interpreter: what ships needs nothing of the target but its kernel.

cmake_minimum_required(VERSION 3.25)

foreach(p IN LISTS PROGRAMS)
  execute_process(COMMAND ${READELF} -d -l -W ${p}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -d -l ${p} failed: ${err}")
  endif()
  if(NOT out MATCHES "There is no dynamic section in this file")
    message(FATAL_ERROR "${p} has a dynamic section:\n${out}")
  endif()
  if(out MATCHES "INTERP")
    message(FATAL_ERROR "${p} asks for a program interpreter:\n${out}")
  endif()
  message(STATUS "${p}: static")
endforeach()

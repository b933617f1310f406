# cmake -DCOMMANDS=compile_commands.json -DSOURCES=dir/;dir/ -DFLAGS=a;b
#   -P hardened_flags.cmake
#
# Fails when the compile command of a source below one of SOURCES lacks one
# of FLAGS, or when no such source is compiled at all.

cmake_minimum_required(VERSION 3.25)

file(READ ${COMMANDS} json)
string(JSON n LENGTH "${json}")
set(checked 0)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  string(JSON file GET "${json}" ${i} file)
  set(ours OFF)
  foreach(dir IN LISTS SOURCES)
    string(FIND "${file}" "${dir}" at)
    if(at EQUAL 0)
      set(ours ON)
    endif()
  endforeach()
  if(NOT ours)
    continue()
  endif()
  string(JSON command GET "${json}" ${i} command)
  separate_arguments(words UNIX_COMMAND "${command}")
  foreach(flag IN LISTS FLAGS)
    if(NOT flag IN_LIST words)
      message(FATAL_ERROR "${file} is compiled without ${flag}:\n${command}")
    endif()
  endforeach()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no source below ${SOURCES} in ${COMMANDS}")
endif()
message(STATUS "${checked} sources compiled with ${FLAGS}")

# Fails when zel needs a shared library at start beyond the C library and
# libm: the others are linked in or opened when a command needs them
# (cmd/zel/lazy, pkg/lazylib), and each one mapped at start costs every run.
#   cmake -DPROGRAM=<zel> -DOBJDUMP=<objdump> -P start_libraries_test.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED +[^ \n]+" needed "${dump}")
# The loader itself is listed when the program uses its thread-local storage.
set(allowed libc.so.6 libm.so.6 ld-linux-x86-64.so.2)
set(names)
set(unexpected)
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "NEEDED +" "" name "${entry}")
  list(APPEND names ${name})
  if(NOT name IN_LIST allowed)
    list(APPEND unexpected ${name})
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries read from ${PROGRAM}")
endif()
if(unexpected)
  message(FATAL_ERROR "zel loads at start: ${unexpected}")
endif()
message(STATUS "zel loads at start: ${names}")

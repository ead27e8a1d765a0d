# zel_library(NAME [DEPS ...] [WHOLE_TEST])
# Builds a static library from every *.cc in the calling folder except the
# *_test.cc and *_perftest.cc files, and a test binary from the *_test.cc files
# (linked with the library, GoogleTest and the shared fixtures when present).
# WHOLE_TEST registers the test binary as one CTest entry instead of one per
# test, for binaries that start a real server once for all their tests.
function(zel_library name)
  cmake_parse_arguments(ARG "WHOLE_TEST" "" "DEPS;TEST_DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(_srcs)
  set(_tests)
  foreach(f IN LISTS _all)
    if(f MATCHES "_test\\.cc$")
      list(APPEND _tests ${f})
    elseif(NOT f MATCHES "_perftest\\.cc$")
      list(APPEND _srcs ${f})
    endif()
  endforeach()
  list(APPEND _srcs ${ARG_EXTRA_SOURCES})
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(ZEL_BUILD_TESTS AND _tests)
    add_executable(${name}_test ${_tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(ARG_WHOLE_TEST)
      add_test(NAME ${name}_test COMMAND ${name}_test)
      set_tests_properties(${name}_test PROPERTIES
        ENVIRONMENT "ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZEL_BUILD_DIR=${CMAKE_BINARY_DIR}")
      return()
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
      # Two single-valued properties: a list here would be split by discovery.
      PROPERTIES ENVIRONMENT "ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                 ENVIRONMENT_MODIFICATION "ZEL_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
  endif()
endfunction()

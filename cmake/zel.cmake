# zel_library(NAME [DEPS ...] [WHOLE_TEST] [BOUNDS_TESTS Suite.Case ...])
# Builds a static library from every *.cc in the calling folder except the
# *_test.cc and *_perftest.cc files, and a test binary from the *_test.cc files
# (linked with the library, GoogleTest and the shared fixtures when present).
# WHOLE_TEST registers the test binary as one CTest entry instead of one per
# test, for binaries that start a real server once for all their tests.
# Every test of the folder carries the library's name as a CTest label
# (`ctest -L '^webctx$'`). BOUNDS_TESTS names the tests whose assertions are
# bounds on memory, threads or mappings: they carry the label "bounds", which
# the sanitizer runs leave out (a sanitizer's own memory and threads would
# break them); a WHOLE_TEST binary runs them as a second entry, NAME_bounds_test.
function(zel_library name)
  cmake_parse_arguments(ARG "WHOLE_TEST" "" "DEPS;TEST_DEPS;EXTRA_SOURCES;BOUNDS_TESTS" ${ARGN})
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
    # Reaches the tests discovered at test time too.
    set_property(DIRECTORY APPEND PROPERTY LABELS ${name})
    list(JOIN ARG_BOUNDS_TESTS ":" _bounds)
    if(ARG_WHOLE_TEST)
      set(_env "ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZEL_BUILD_DIR=${CMAKE_BINARY_DIR}")
      if(NOT _bounds)
        add_test(NAME ${name}_test COMMAND ${name}_test)
        set_tests_properties(${name}_test PROPERTIES ENVIRONMENT "${_env}")
        return()
      endif()
      add_test(NAME ${name}_test COMMAND ${name}_test --gtest_filter=-${_bounds})
      add_test(NAME ${name}_bounds_test COMMAND ${name}_test --gtest_filter=${_bounds})
      set_tests_properties(${name}_test ${name}_bounds_test PROPERTIES ENVIRONMENT "${_env}")
      # A misspelt name would otherwise leave the entry passing with no test run.
      set_tests_properties(${name}_bounds_test PROPERTIES LABELS bounds
        FAIL_REGULAR_EXPRESSION "Running 0 tests")
      return()
    endif()
    # Two single-valued properties: a list here would be split by discovery.
    set(_props ENVIRONMENT "ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "ZEL_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
    if(NOT _bounds)
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST PROPERTIES ${_props})
      return()
    endif()
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST TEST_FILTER "-${_bounds}"
      PROPERTIES ${_props})
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST TEST_FILTER "${_bounds}"
      PROPERTIES ${_props} LABELS bounds)
  endif()
endfunction()

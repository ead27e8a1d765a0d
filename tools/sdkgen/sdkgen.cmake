# Runs tools/sdkgen at build time. Included by pkg/sdk/CMakeLists.txt.
#
# Sets ZEL_SDK_GENERATED to the generated sources of the client library (one
# records_<stem>.cc per api/records/<stem>.toml and, once tools/sdkgen/ops.py
# exists, one api_<stem>.cc per api/operations/<stem>.toml), and, with tests on,
# builds the test-only records of pkg/sdk/testdata into `sdk_testrecords` and
# sets ZEL_SDK_TEST_DEPS to it. The generator writes a file only when its text
# changed, so an edit to one description file recompiles little.

# zel_sdkgen(OUT_SOURCES <var> RECORDS <dir> OUT <dir> PREFIX <include prefix>
#            NAMESPACE <ns> [OPERATIONS <dir>])
function(zel_sdkgen)
  cmake_parse_arguments(ARG "" "OUT_SOURCES;RECORDS;OPERATIONS;OUT;PREFIX;NAMESPACE" "" ${ARGN})
  set(_sdkgen ${CMAKE_SOURCE_DIR}/tools/sdkgen/sdkgen.py)
  file(GLOB _sdkgen_tool CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sdkgen/*.py)
  file(GLOB _records CONFIGURE_DEPENDS ${ARG_RECORDS}/*.toml)
  set(_outputs ${ARG_OUT}/records_fwd.h ${ARG_OUT}/models.h)
  set(_sources)
  foreach(f IN LISTS _records)
    get_filename_component(stem ${f} NAME_WE)
    list(APPEND _outputs ${ARG_OUT}/records_${stem}.h ${ARG_OUT}/records_${stem}.cc)
    list(APPEND _sources ${ARG_OUT}/records_${stem}.cc)
  endforeach()
  set(_ops)
  set(_ops_args)
  if(ARG_OPERATIONS)
    file(GLOB _ops CONFIGURE_DEPENDS ${ARG_OPERATIONS}/*.toml)
    set(_ops_args --operations ${ARG_OPERATIONS})
    if(_ops AND EXISTS ${CMAKE_SOURCE_DIR}/tools/sdkgen/ops.py)
      list(APPEND _outputs ${ARG_OUT}/apis.h)
      foreach(f IN LISTS _ops)
        get_filename_component(stem ${f} NAME_WE)
        list(APPEND _outputs ${ARG_OUT}/api_${stem}.h ${ARG_OUT}/api_${stem}.cc)
        list(APPEND _sources ${ARG_OUT}/api_${stem}.cc)
      endforeach()
    endif()
  endif()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${Python3_EXECUTABLE} ${_sdkgen} --records ${ARG_RECORDS} ${_ops_args}
            --out ${ARG_OUT} --prefix ${ARG_PREFIX} --namespace ${ARG_NAMESPACE}
            --source-root ${CMAKE_SOURCE_DIR}
    DEPENDS ${_records} ${_ops} ${_sdkgen_tool}
    COMMENT "Generating ${ARG_PREFIX} from its API description"
    VERBATIM)
  set(${ARG_OUT_SOURCES} ${_sources} PARENT_SCOPE)
endfunction()

zel_sdkgen(OUT_SOURCES ZEL_SDK_GENERATED
  RECORDS ${CMAKE_SOURCE_DIR}/api/records
  OPERATIONS ${CMAKE_SOURCE_DIR}/api/operations
  OUT ${CMAKE_BINARY_DIR}/gen/pkg/sdk
  PREFIX pkg/sdk
  NAMESPACE sdk)

set(ZEL_SDK_TEST_DEPS)
if(ZEL_BUILD_TESTS)
  zel_sdkgen(OUT_SOURCES _sdk_test_records
    RECORDS ${CMAKE_SOURCE_DIR}/pkg/sdk/testdata
    OUT ${CMAKE_BINARY_DIR}/gen/pkg/sdk/testdata
    PREFIX pkg/sdk/testdata
    NAMESPACE sdk::testrecords)
  add_library(sdk_testrecords STATIC ${_sdk_test_records})
  target_link_libraries(sdk_testrecords PUBLIC sdk)
  set(ZEL_SDK_TEST_DEPS sdk_testrecords)

  add_test(NAME sdkgen_test
    COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/sdkgen -p "*_test.py")
endif()

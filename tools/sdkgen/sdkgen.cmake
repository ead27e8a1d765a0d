# Runs tools/sdkgen at build time; included by pkg/sdk/CMakeLists.txt. The
# generator writes a file only when its text changed, so an edit to one
# description file recompiles little. Outputs are known at configure time: one
# header and one source per description file.

set(_sdkgen ${CMAKE_SOURCE_DIR}/tools/sdkgen/sdkgen.py)
file(GLOB _sdkgen_tool CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/sdkgen/*.py)

# zel_sdkgen_records(OUT_SOURCES <var> RECORDS <dir> OUT <dir> PREFIX <include prefix>
#                    NAMESPACE <ns>)
# Generates records_<stem>.{h,cc} per <dir>/<stem>.toml, records_fwd.h and models.h,
# and sets <var> to the sources.
function(zel_sdkgen_records)
  cmake_parse_arguments(ARG "" "OUT_SOURCES;RECORDS;OUT;PREFIX;NAMESPACE" "" ${ARGN})
  file(GLOB _records CONFIGURE_DEPENDS ${ARG_RECORDS}/*.toml)
  set(_outputs ${ARG_OUT}/records_fwd.h ${ARG_OUT}/models.h)
  set(_sources)
  foreach(f IN LISTS _records)
    get_filename_component(stem ${f} NAME_WE)
    list(APPEND _outputs ${ARG_OUT}/records_${stem}.h ${ARG_OUT}/records_${stem}.cc)
    list(APPEND _sources ${ARG_OUT}/records_${stem}.cc)
  endforeach()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${Python3_EXECUTABLE} ${_sdkgen} records --records ${ARG_RECORDS}
            --out ${ARG_OUT} --prefix ${ARG_PREFIX} --namespace ${ARG_NAMESPACE}
            --source-root ${CMAKE_SOURCE_DIR}
    DEPENDS ${_records} ${_sdkgen_tool}
    COMMENT "Generating the records of ${ARG_PREFIX}"
    VERBATIM)
  set(${ARG_OUT_SOURCES} ${_sources} PARENT_SCOPE)
endfunction()

# zel_sdkgen_operations(OUT_SOURCES <var> RECORDS <dir> RECORDS_PREFIX <include prefix>
#                       OPERATIONS <dir> OUT <dir> PREFIX <include prefix> NAMESPACE <ns>)
# Generates api_<stem>.{h,cc} per <OPERATIONS>/<stem>.toml and apis.h, checked
# against the records of RECORDS (whose headers are included from RECORDS_PREFIX),
# and sets <var> to the sources.
function(zel_sdkgen_operations)
  cmake_parse_arguments(ARG ""
    "OUT_SOURCES;RECORDS;RECORDS_PREFIX;OPERATIONS;OUT;PREFIX;NAMESPACE" "" ${ARGN})
  file(GLOB _records CONFIGURE_DEPENDS ${ARG_RECORDS}/*.toml)
  file(GLOB _ops CONFIGURE_DEPENDS ${ARG_OPERATIONS}/*.toml)
  set(_outputs ${ARG_OUT}/apis.h)
  set(_sources)
  foreach(f IN LISTS _ops)
    get_filename_component(stem ${f} NAME_WE)
    list(APPEND _outputs ${ARG_OUT}/api_${stem}.h ${ARG_OUT}/api_${stem}.cc)
    list(APPEND _sources ${ARG_OUT}/api_${stem}.cc)
  endforeach()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${Python3_EXECUTABLE} ${_sdkgen} operations --records ${ARG_RECORDS}
            --records-prefix ${ARG_RECORDS_PREFIX} --operations ${ARG_OPERATIONS}
            --out ${ARG_OUT} --prefix ${ARG_PREFIX} --namespace ${ARG_NAMESPACE}
            --source-root ${CMAKE_SOURCE_DIR}
    DEPENDS ${_records} ${_ops} ${_sdkgen_tool}
    COMMENT "Generating the operations of ${ARG_PREFIX}"
    VERBATIM)
  set(${ARG_OUT_SOURCES} ${_sources} PARENT_SCOPE)
endfunction()

# Which builds offer developer tools and KESTRAVO_DEV_URL: the decision for a table of build types,
# then what a real configure of a None build writes into the generated header (nothing compiled).
# Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -P debug_features.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/scripts/debug_features.cmake)

set(failures "")
# build type | KESTRAVO_DEBUG_FEATURES | expected
foreach(case
    "Debug|AUTO|true" "debug|AUTO|true" "DEBUG||true"
    "None|AUTO|false" "|AUTO|false" "Release|AUTO|false" "RelWithDebInfo|AUTO|false"
    "MinSizeRel|AUTO|false" "Profiling|AUTO|false" "DebugFull|AUTO|false"
    "None|ON|true" "Release|1|true" "Debug|OFF|false" "Debug|0|false")
  string(REPLACE "|" ";" fields "${case}|")
  list(GET fields 0 type)
  list(GET fields 1 choice)
  list(GET fields 2 expected)
  kv_debug_features(got "${type}" "${choice}")
  if(NOT got STREQUAL expected)
    string(APPEND failures "  build type '${type}', choice '${choice}': ${got}, expected ${expected}\n")
  endif()
endforeach()

# A None build as Debian packaging configures it: the header the program is compiled with says off.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja -DCMAKE_BUILD_TYPE=None
          -DKESTRAVO_GTK=OFF -DKESTRAVO_TESTS=OFF -DKESTRAVO_BENCH=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring a None build failed:\n${log}")
endif()
file(READ ${WORK_DIR}/generated/kestravo/build_config.h header)
if(NOT header MATCHES "kDebugFeatures = false;")
  string(APPEND failures "  a None build's header does not turn the debug features off:\n${header}\n")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

if(failures)
  message(FATAL_ERROR "debug features decided wrongly:\n${failures}")
endif()

# Build configuration: which build types offer the developer's features. A host-side check: it
# configures the project a second time (nothing compiled).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME build.debug_features
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/debug_features_none
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/build/debug_features.cmake)
  set_tests_properties(build.debug_features PROPERTIES LABELS build TIMEOUT 120)
endif()

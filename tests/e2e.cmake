# End-to-end tests: the real shell (GTK + WebKitGTK) on a virtual display of its own (Xvfb +
# openbox, started by the test binary), with a loopback HTTP server. Run one at a time: each
# starts a display and web processes, and the machine is small.
if(KESTRAVO_GTK)
  include(${CMAKE_CURRENT_SOURCE_DIR}/e2e/harness.cmake)
  file(GLOB KV_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/*.cpp)
  list(FILTER KV_E2E_SOURCES EXCLUDE REGEX "/harness_[^/]*\\.cpp$")
  add_executable(e2e_tests ${KV_E2E_SOURCES})
  target_link_libraries(e2e_tests PRIVATE kv_e2e_harness GTest::gtest_main GTest::gmock)
  # Stands in for the installed program where a test starts it through the desktop.
  add_executable(link_probe ${CMAKE_CURRENT_SOURCE_DIR}/probe/link_probe.cpp)
  target_link_libraries(link_probe PRIVATE kv_core kv_gtk)
  kv_test_code(link_probe)
  target_compile_definitions(e2e_tests PRIVATE KV_PROGRAM="$<TARGET_FILE:kestravo>"
    KV_LINK_PROBE="$<TARGET_FILE:link_probe>")
  add_dependencies(e2e_tests kestravo link_probe)
  kv_test_program(e2e_tests <gtk/gtk.h>)
  # GTK, fontconfig and WebKit keep process-lifetime allocations that the leak checker would
  # report; address and undefined-behaviour checks stay on.
  set(KV_E2E_ENVIRONMENT "")
  if(KESTRAVO_SANITIZE)
    set(KV_E2E_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 180 ENVIRONMENT "${KV_E2E_ENVIRONMENT}")
endif()

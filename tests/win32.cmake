# The Win32 backend's own tests, run under wine on a virtual X display by tests/win32/window_checks.py
# (scripts/test --windows): the seam's contract suite and the backend's own tests, and a probe
# window for the checks through X.
if(NOT WIN32)
  return()
endif()

add_executable(win32_backend_tests win32/contract_test.cpp win32/menus_test.cpp win32/notifications_test.cpp)
target_include_directories(win32_backend_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(win32_backend_tests PRIVATE kv_core kv_win32 GTest::gtest GTest::gtest_main)
kv_test_code(win32_backend_tests)
kv_beside_webview2_loader(win32_backend_tests)

add_executable(win32_window_probe win32/window_probe.cpp)
target_link_libraries(win32_window_probe PRIVATE kv_core kv_win32)
kv_test_code(win32_window_probe)

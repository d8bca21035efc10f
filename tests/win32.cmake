# The Win32 backend's own tests, run under wine on a virtual X display by tests/win32/window_checks.py
# (scripts/test --windows): the seam's contract suite and the backend's own tests, and a probe
# window for the checks through X.
if(NOT WIN32)
  return()
endif()

add_executable(win32_backend_tests win32/contract_test.cpp win32/menus_test.cpp win32/network_test.cpp
                                  win32/notifications_test.cpp)
target_include_directories(win32_backend_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(win32_backend_tests PRIVATE kv_core kv_win32 GTest::gtest GTest::gtest_main)
kv_test_code(win32_backend_tests)
kv_beside_webview2_loader(win32_backend_tests)

add_executable(win32_window_probe win32/window_probe.cpp)
target_link_libraries(win32_window_probe PRIVATE kv_core kv_win32)
kv_test_code(win32_window_probe)

# The installer and the updater's hand-off under wine (tests/win32/install_checks.py): a stand-in
# for every program that is started, recording its command line, and the hand-off as the updater
# runs it.
add_executable(win32_command_line_recorder win32/command_line_recorder.cpp)
target_link_libraries(win32_command_line_recorder PRIVATE kv_windows_system)
kv_test_code(win32_command_line_recorder)

add_executable(win32_install_probe win32/install_probe.cpp)
target_link_libraries(win32_install_probe PRIVATE kv_core)
kv_test_code(win32_install_probe)

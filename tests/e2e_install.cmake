# The program that the install end-to-end test starts: the real shell, whose successful install
# ends its process. It uses the display of the test binary that starts it.
if(KESTRAVO_GTK)
  add_executable(e2e_install_child ${CMAKE_CURRENT_SOURCE_DIR}/e2e/child/install_child.cpp)
  target_link_libraries(e2e_install_child PRIVATE kv_e2e_harness)
  target_compile_definitions(e2e_tests PRIVATE KV_INSTALL_CHILD="$<TARGET_FILE:e2e_install_child>")
  add_dependencies(e2e_tests e2e_install_child)
  kv_test_code(e2e_install_child)
endif()

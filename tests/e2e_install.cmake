# The program that the install end-to-end test starts: the real shell, whose successful install
# ends its process. It uses the display of the test binary that starts it.
if(KESTRAVO_GTK)
  file(GLOB KV_E2E_HARNESS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/harness_*.cpp)
  add_executable(e2e_install_child ${CMAKE_CURRENT_SOURCE_DIR}/e2e/child/install_child.cpp ${KV_E2E_HARNESS})
  target_include_directories(e2e_install_child PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(e2e_install_child PRIVATE kv_core kv_gtk GTest::gtest)
  target_compile_definitions(e2e_install_child PRIVATE KV_E2E_DIR="${CMAKE_CURRENT_SOURCE_DIR}/e2e")
  target_compile_definitions(e2e_tests PRIVATE KV_INSTALL_CHILD="$<TARGET_FILE:e2e_install_child>")
  add_dependencies(e2e_tests e2e_install_child)
endif()

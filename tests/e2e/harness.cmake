# The end-to-end harness (virtual display, loopback servers, child processes, X11 input), shared by
# the end-to-end tests, the install child and the download benchmark.
file(GLOB KV_E2E_HARNESS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/harness_*.cpp)
add_library(kv_e2e_harness STATIC ${KV_E2E_HARNESS})
target_include_directories(kv_e2e_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(kv_e2e_harness PUBLIC KV_E2E_DIR="${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(kv_e2e_harness PUBLIC kv_core kv_gtk GTest::gtest)
kv_test_code(kv_e2e_harness)

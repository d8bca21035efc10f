# The tree's C++ sources follow .clang-format.
add_test(NAME style.clang_format COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/style/check_format.sh)
set_tests_properties(style.clang_format PROPERTIES LABELS style TIMEOUT 300)

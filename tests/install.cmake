# Installation and the Debian package: tests/install/check_install.sh installs into a temporary
# prefix and packages with CPack, then checks the desktop entry and the files.
if(KESTRAVO_GTK)
  add_test(NAME install.desktop_entry_and_package
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install.desktop_entry_and_package PROPERTIES LABELS install TIMEOUT 300)
endif()

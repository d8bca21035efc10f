# Installation on Linux and the Debian package. The program never registers itself: installing
# puts its desktop entry (the handler of its URL scheme) and its icons where the desktop finds them.
#   cmake --install build [--prefix /usr]      the program, the desktop entry, the hicolor icons
#   (cd build && cpack)                         kestravo_<version>_<arch>.deb with the same files
include(GNUInstallDirs)

add_executable(kv_desktop_entry tools/desktop_entry.cpp)
target_link_libraries(kv_desktop_entry PRIVATE kv_core)

install(TARGETS kestravo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(KV_ICON_DIR ${CMAKE_SOURCE_DIR}/src/assets/icons)
set(KV_HICOLOR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${KV_ICON_DIR}/32x32.png DESTINATION ${KV_HICOLOR}/32x32/apps RENAME kestravo.png)
install(FILES ${KV_ICON_DIR}/128x128.png DESTINATION ${KV_HICOLOR}/128x128/apps RENAME kestravo.png)
install(FILES ${KV_ICON_DIR}/128x128@2x.png DESTINATION ${KV_HICOLOR}/256x256/apps RENAME kestravo.png)
install(FILES ${KV_ICON_DIR}/icon.svg DESTINATION ${KV_HICOLOR}/scalable/apps RENAME kestravo.svg)

# The entry is written when installing, so that Exec names the program under the prefix that is
# installed to (a package's /usr as well as a plain `cmake --install --prefix`).
install(CODE "
  set(kv_entry_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  set(kv_entry \"\${kv_entry_dir}/kestravo.desktop\")
  file(MAKE_DIRECTORY \"\${kv_entry_dir}\")
  message(STATUS \"Installing: \${kv_entry}\")
  execute_process(COMMAND \"$<TARGET_FILE:kv_desktop_entry>\"
                          \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestravo\" \"\${kv_entry}\"
                  RESULT_VARIABLE kv_entry_result)
  if(NOT kv_entry_result EQUAL 0)
    message(FATAL_ERROR \"writing the desktop entry failed\")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kv_entry}\")
")

# The values follow the configuration (src/app/config.h: package metadata).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestravo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestravo GmbH")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kestravo Desktop App")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The entry's Exec is computed from the prefix at install time, which packaging must not relocate.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestravo GmbH")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened by the updater when it first needs them rather than linked, so the library scan above
# cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libzip4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/cmake/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package carries the program that records its kind ("deb"): the updater of an installed
# package asks for "linux-x86_64-deb" before "linux-x86_64". It replaces the plain program in the
# staged files, so that a plain `cmake --install` records nothing.
set(CPACK_KV_DEB_PROGRAM ${CMAKE_BINARY_DIR}/deb/kestravo)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging/deb_program.cmake)
include(CPack)

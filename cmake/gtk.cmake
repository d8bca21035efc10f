# The GTK backend asks the X11 window manager for frame extents directly (Xlib), so it links
# libX11 itself. kv_gtk is defined after this fragment runs, hence the deferred call.
if(KESTRAVO_GTK)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries kv_gtk PUBLIC PkgConfig::X11)
endif()

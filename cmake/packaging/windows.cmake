# The Win32 + WebView2 backend and the Windows program.
#   cmake --install build-windows --prefix <folder>   kestravo.exe and WebView2Loader.dll, runnable
# WebView2.h and the loader come from the SDK that scripts/windows-deps restored into
# <prefix>/webview2. The loader is loaded from beside the executable at run time: its static
# library defines the SDK's interface ids a second time, which mingw's linker refuses.
enable_language(RC)

set(KV_WEBVIEW2_DIR ${KESTRAVO_WINDOWS_PREFIX}/webview2)
if(NOT EXISTS ${KV_WEBVIEW2_DIR}/include/WebView2.h)
  message(FATAL_ERROR "WebView2.h not found under ${KV_WEBVIEW2_DIR} (run scripts/windows-deps)")
endif()
set(KV_WEBVIEW2_LOADER ${KV_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
# WebView2.h includes "EventToken.h", which mingw-w64 ships in lower case.
set(KV_WEBVIEW2_SHIM ${KV_GENERATED_DIR}/webview2-shim)
file(WRITE ${KV_WEBVIEW2_SHIM}/EventToken.h "#include <eventtoken.h>\n")

# The Windows SDK's WinRT headers for toasts, which scripts/windows-deps copied into
# <prefix>/winsdk-<version>/include. Only toasts.c sees them: mingw-w64 ships older copies of some
# of the same headers (windows.foundation.h), which the rest of the backend keeps.
file(GLOB KV_WINSDK_DIRS LIST_DIRECTORIES true ${KESTRAVO_WINDOWS_PREFIX}/winsdk-*)
list(SORT KV_WINSDK_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET KV_WINSDK_DIRS 0 KV_WINSDK_DIR)
if(NOT EXISTS ${KV_WINSDK_DIR}/include/windows.ui.notifications.h)
  message(FATAL_ERROR "the Windows SDK's WinRT headers are not under ${KESTRAVO_WINDOWS_PREFIX}/winsdk-* "
                      "(run scripts/windows-deps)")
endif()
include(cmake/winrt_iids.cmake)
set(KV_WINRT_IIDS ${KV_GENERATED_DIR}/winrt_iids.c)
kv_winrt_iids(${KV_WINRT_IIDS} ${KV_WINSDK_DIR}/include
  Windows.Data.Xml.Dom IXmlDocument
  Windows.Data.Xml.Dom IXmlDocumentIO
  Windows.UI.Notifications IToastNotificationFactory
  Windows.UI.Notifications IToastNotificationManagerStatics)

file(GLOB KV_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
add_library(kv_win32 STATIC ${KV_WIN32_SOURCES} src/platform/win32/toasts.c ${KV_WINRT_IIDS})
# Each file holds its own helpers in an anonymous namespace, and the Win32 headers care about order.
set_target_properties(kv_win32 PROPERTIES UNITY_BUILD OFF)
target_include_directories(kv_win32 PUBLIC src)
# The SDK's header is generated code with MSVC pragmas: included as a system header.
target_include_directories(kv_win32 SYSTEM PRIVATE ${KV_WEBVIEW2_DIR}/include ${KV_WEBVIEW2_SHIM})
set_source_files_properties(src/platform/win32/toasts.c PROPERTIES COMPILE_OPTIONS "-isystem;${KV_WINSDK_DIR}/include")
target_link_libraries(kv_win32 PUBLIC kv_formats kv_windows_system ole32 oleaut32 uuid dwmapi shlwapi user32 gdi32
  runtimeobject)

# Copies the loader beside a program of this build.
function(kv_beside_webview2_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KV_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:${target}>)
endfunction()

# GUI subsystem (no console); the main thread's stack: 1 MiB reserved, 4 KiB committed.
add_executable(kestravo WIN32 src/app/main.cpp ${KV_WINDOWS_RC})
target_link_libraries(kestravo PRIVATE kv_core kv_win32)
target_link_options(kestravo PRIVATE "SHELL:-Xlinker --stack -Xlinker 1048576,4096")
set_source_files_properties(${KV_WINDOWS_RC} PROPERTIES OBJECT_DEPENDS "${KV_RC_ICON};${KV_RC_MANIFEST}")
kv_beside_webview2_loader(kestravo)

install(TARGETS kestravo RUNTIME DESTINATION .)
install(FILES ${KV_WEBVIEW2_LOADER} DESTINATION .)

# The installer (NSIS, Debian's `nsis`): per-user, into %LOCALAPPDATA%\Programs\<product>, with a
# Start-menu shortcut, an uninstaller and the URL-scheme registration under HKEY_CURRENT_USER.
#   cmake --build build-windows --target installer    build-windows/Kestravo_<version>_x64-setup.exe
# It carries the program that records the package kind "nsis" (build-windows/nsis/kestravo.exe),
# so that its updater asks for "windows-x86_64-nsis" first; a plain `cmake --install` records none.
add_executable(kestravo_nsis WIN32 src/app/main.cpp ${KV_WINDOWS_RC})
target_link_libraries(kestravo_nsis PRIVATE kv_core kv_win32)
target_link_options(kestravo_nsis PRIVATE "SHELL:-Xlinker --stack -Xlinker 1048576,4096")
target_compile_definitions(kestravo_nsis PRIVATE KV_PACKAGE_KIND="nsis")
set_target_properties(kestravo_nsis PROPERTIES OUTPUT_NAME kestravo RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/nsis)

set(KV_NSIS_PUBLISHER "Kestravo GmbH")
set(KV_NSIS_CONFIG ${KV_GENERATED_DIR}/nsis/config.nsh)
configure_file(${CMAKE_SOURCE_DIR}/cmake/packaging/nsis/config.nsh.in ${KV_NSIS_CONFIG} @ONLY)
set(KV_NSIS_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/packaging/nsis/installer.nsi)
set(KV_INSTALLER ${CMAKE_BINARY_DIR}/${KV_RC_PRODUCT}_${PROJECT_VERSION}_x64-setup.exe)
find_program(KV_MAKENSIS makensis)
if(KV_MAKENSIS)
  add_custom_command(
    OUTPUT ${KV_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -DKV_BUILD_DIR=${CMAKE_BINARY_DIR} -DKV_PROGRAM=$<TARGET_FILE:kestravo_nsis>
            -DKV_STAGE=${CMAKE_BINARY_DIR}/nsis/stage -DKV_NSI=${KV_NSIS_SCRIPT} -DKV_CONFIG=${KV_NSIS_CONFIG}
            -DKV_OUTFILE=${KV_INSTALLER} -DMAKENSIS=${KV_MAKENSIS}
            -P ${CMAKE_SOURCE_DIR}/cmake/packaging/nsis_installer.cmake
    DEPENDS kestravo kestravo_nsis ${KV_NSIS_SCRIPT} ${KV_NSIS_CONFIG} ${KV_NSIS_REGISTRATION_NSH}
            ${KV_WEBVIEW2_LOADER} ${CMAKE_SOURCE_DIR}/cmake/packaging/nsis_installer.cmake
    COMMENT "Building the installer ${KV_RC_PRODUCT}_${PROJECT_VERSION}_x64-setup.exe"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${KV_INSTALLER})
else()
  message(STATUS "makensis not found: no installer (scripts/setup --windows installs Debian's nsis)")
endif()

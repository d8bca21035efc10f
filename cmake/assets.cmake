# Embedded assets: the loader page (Brotli) and the default window icon (RGBA), generated into a
# C++ source of kv_core by a small host tool; and the Windows resource script.

pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

if(CMAKE_CROSSCOMPILING)
  # The generator runs here, on the build machine: compiled natively as a project of its own.
  include(ExternalProject)
  set(KV_EMBED_ASSETS ${CMAKE_BINARY_DIR}/host-tools/kv_embed_assets)
  set(KV_NSIS_REGISTRATION ${CMAKE_BINARY_DIR}/host-tools/kv_nsis_registration)
  ExternalProject_Add(kv_host_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools
    BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${KV_EMBED_ASSETS} ${KV_NSIS_REGISTRATION}
    # The sub-build is a no-op when nothing changed, and sees changes to the tools' sources.
    BUILD_ALWAYS ON)
  set(KV_EMBED_ASSETS_DEPENDS kv_host_tools)
else()
  add_executable(kv_embed_assets tools/embed_assets.cpp)
  target_link_libraries(kv_embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::PNG)
  set(KV_EMBED_ASSETS kv_embed_assets)
  set(KV_EMBED_ASSETS_DEPENDS kv_embed_assets)
endif()

set(KV_ASSET_PAGE ${CMAKE_SOURCE_DIR}/src/assets/web/index.html)
set(KV_ASSET_ICO ${CMAKE_SOURCE_DIR}/src/assets/icons/icon.ico)
set(KV_EMBEDDED_ASSETS_CPP ${KV_GENERATED_DIR}/kestravo/embedded_assets.cpp)

add_custom_command(
  OUTPUT ${KV_EMBEDDED_ASSETS_CPP}
  COMMAND ${KV_EMBED_ASSETS}
    --host ${KESTRAVO_WEB_HOST}
    --asset /index.html=${KV_ASSET_PAGE}
    --window-icon ${KV_ASSET_ICO}
    --out ${KV_EMBEDDED_ASSETS_CPP}
  DEPENDS ${KV_EMBED_ASSETS_DEPENDS} ${KV_ASSET_PAGE} ${KV_ASSET_ICO}
  COMMENT "Embedding the loader page and the window icon"
  VERBATIM)
target_sources(kv_core PRIVATE ${KV_EMBEDDED_ASSETS_CPP})

# Windows resources. The texts follow the configuration (src/config/config.h): CompanyName is the
# middle component of the identifier, FileDescription and ProductName the product name; a unit
# test keeps them in step.
set(KV_RC_IDENTIFIER "com.kestravo.desktop")
set(KV_RC_PRODUCT "Kestravo")
string(REPLACE "." ";" _kv_identifier_parts "${KV_RC_IDENTIFIER}")
list(GET _kv_identifier_parts 1 KV_RC_COMPANY)
set(KV_RC_VERSION "${PROJECT_VERSION}")
set(KV_RC_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(KV_RC_ICON ${KV_ASSET_ICO})
set(KV_RC_MANIFEST ${CMAKE_SOURCE_DIR}/src/assets/windows/app.manifest)
set(KV_WINDOWS_RC ${KV_GENERATED_DIR}/kestravo/kestravo.rc)
# The Windows executable takes ${KV_WINDOWS_RC} among its sources; elsewhere it is only checked.
configure_file(${CMAKE_SOURCE_DIR}/src/assets/windows/kestravo.rc.in ${KV_WINDOWS_RC} @ONLY)

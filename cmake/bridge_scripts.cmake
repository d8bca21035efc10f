# The bridge's page scripts (src/bridge/js/*.js) are embedded into kv_core as string constants,
# with the page-visible names of src/config/names.h substituted at build time.
file(GLOB KV_BRIDGE_JS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/bridge/js/*.js)
list(SORT KV_BRIDGE_JS)
set(KV_BRIDGE_SCRIPTS_CPP ${KV_GENERATED_DIR}/bridge_scripts.cpp)
add_custom_command(
  OUTPUT ${KV_BRIDGE_SCRIPTS_CPP}
  COMMAND ${CMAKE_COMMAND}
          -DNAMES=${CMAKE_SOURCE_DIR}/src/config/names.h -DWINDOWS=${WIN32} -DSEAM=${CMAKE_SOURCE_DIR}/src/platform/platform.h
          "-DSCRIPTS=${KV_BRIDGE_JS}"
          -DOUT=${KV_BRIDGE_SCRIPTS_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/scripts/embed_bridge_scripts.cmake
  DEPENDS ${KV_BRIDGE_JS} ${CMAKE_SOURCE_DIR}/src/config/names.h ${CMAKE_SOURCE_DIR}/src/platform/platform.h
          ${CMAKE_SOURCE_DIR}/cmake/scripts/embed_bridge_scripts.cmake
  COMMENT "Embedding the bridge's page scripts"
  VERBATIM)
target_sources(kv_core PRIVATE ${KV_BRIDGE_SCRIPTS_CPP})

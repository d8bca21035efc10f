# The notification service's page script, embedded into kv_core like the bridge's (same names).
set(KV_NOTIFICATION_JS ${CMAKE_SOURCE_DIR}/src/notification/js/notification.js)
set(KV_NOTIFICATION_SCRIPT_CPP ${KV_GENERATED_DIR}/notification_script.cpp)
add_custom_command(
  OUTPUT ${KV_NOTIFICATION_SCRIPT_CPP}
  COMMAND ${CMAKE_COMMAND}
          -DNAMES=${CMAKE_SOURCE_DIR}/src/config/names.h -DWINDOWS=${WIN32}
          -DSCRIPTS=${KV_NOTIFICATION_JS}
          -DOUT=${KV_NOTIFICATION_SCRIPT_CPP}
          -DNAMESPACE=kv::notification::js
          -DHEADER=notification/service.h
          -P ${CMAKE_SOURCE_DIR}/cmake/scripts/embed_bridge_scripts.cmake
  DEPENDS ${KV_NOTIFICATION_JS} ${CMAKE_SOURCE_DIR}/src/config/names.h
          ${CMAKE_SOURCE_DIR}/cmake/scripts/embed_bridge_scripts.cmake
  COMMENT "Embedding the notification service's page script"
  VERBATIM)
target_sources(kv_core PRIVATE ${KV_NOTIFICATION_SCRIPT_CPP})

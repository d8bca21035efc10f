# The failed-load page (src/assets/web/failed_load.html) is embedded into kv_core as a string
# constant, with the application icon (src/assets/icons/icon.svg) inlined in place of @ICON@; its
# texts are filled in at run time (src/window/failed_load_page.cpp).
set(KV_FAILED_LOAD_HTML ${CMAKE_SOURCE_DIR}/src/assets/web/failed_load.html)
set(KV_FAILED_LOAD_CPP ${KV_GENERATED_DIR}/failed_load_page.cpp)
add_custom_command(
  OUTPUT ${KV_FAILED_LOAD_CPP}
  COMMAND ${CMAKE_COMMAND}
          -DPAGE=${KV_FAILED_LOAD_HTML}
          -DICON=${CMAKE_SOURCE_DIR}/src/assets/icons/icon.svg
          -DOUT=${KV_FAILED_LOAD_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/scripts/embed_failed_load_page.cmake
  DEPENDS ${KV_FAILED_LOAD_HTML} ${CMAKE_SOURCE_DIR}/src/assets/icons/icon.svg
          ${CMAKE_SOURCE_DIR}/cmake/scripts/embed_failed_load_page.cmake
  COMMENT "Embedding the failed-load page"
  VERBATIM)
target_sources(kv_core PRIVATE ${KV_FAILED_LOAD_CPP})

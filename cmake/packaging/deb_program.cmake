# Run by CPack once the files are staged and before the .deb is made: puts the program that records
# the package kind "deb" in place of the plain one.
file(GLOB_RECURSE kv_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/kestravo")
if(NOT kv_staged)
  message(FATAL_ERROR "no staged program under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
if(NOT EXISTS "${CPACK_KV_DEB_PROGRAM}")
  message(FATAL_ERROR "the Debian package's program is not built: ${CPACK_KV_DEB_PROGRAM}")
endif()
foreach(kv_program IN LISTS kv_staged)
  file(COPY_FILE "${CPACK_KV_DEB_PROGRAM}" "${kv_program}")
endforeach()

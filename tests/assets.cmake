# Unit tests of the embedded assets decode the icons with libpng and build test tables with the
# Brotli encoder.
target_link_libraries(unit_tests PRIVATE PkgConfig::PNG PkgConfig::BROTLIENC)

# The Windows resource script is compiled here too, with llvm-rc where it exists, so that the unit
# tests can check the compiled resources on any build machine.
# The Windows build compiles it with its own resource compiler, windres.
if(WIN32)
  set(KV_RC_COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=res -i kestravo.rc -o kestravo.res)
else()
  find_program(KV_LLVM_RC NAMES llvm-rc llvm-rc-16 llvm-rc-15 llvm-rc-14)
  if(KV_LLVM_RC)
    # Relative names: llvm-rc reads an absolute path such as /check/... as its /C option.
    set(KV_RC_COMMAND ${KV_LLVM_RC} /FO kestravo.res kestravo.rc)
  endif()
endif()
if(KV_RC_COMMAND)
  set(KV_WINDOWS_RES ${KV_GENERATED_DIR}/kestravo/kestravo.res)
  add_custom_command(
    OUTPUT ${KV_WINDOWS_RES}
    COMMAND ${KV_RC_COMMAND}
    WORKING_DIRECTORY ${KV_GENERATED_DIR}/kestravo
    DEPENDS ${KV_WINDOWS_RC} ${KV_RC_ICON} ${KV_RC_MANIFEST}
    COMMENT "Compiling the Windows resources"
    VERBATIM)
  add_custom_target(kv_windows_resources ALL DEPENDS ${KV_WINDOWS_RES})
  add_dependencies(unit_tests kv_windows_resources)
  target_compile_definitions(unit_tests PRIVATE KV_WINDOWS_RES="${KV_WINDOWS_RES}")
endif()
target_compile_definitions(unit_tests PRIVATE KV_WINDOWS_RC="${KV_WINDOWS_RC}")

# The installer's scheme registration, generated at build time, is held against the configuration.
add_dependencies(unit_tests kv_nsis_registration_nsh)
target_compile_definitions(unit_tests PRIVATE KV_NSIS_REGISTRATION_NSH="${KV_NSIS_REGISTRATION_NSH}")

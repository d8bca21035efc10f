# The Windows installer's registration of the URL schemes (NSIS macros), generated from the same
# layout code the program's tests check (src/deeplink/registration.cpp). Generated in every build,
# so that a unit test holds it against the configuration; the installer itself is built by
# cmake/packaging/windows.cmake. The identifier and the schemes follow src/config/config.*.
set(KV_NSIS_IDENTIFIER "com.kestravo.desktop")
set(KV_NSIS_SCHEMES kestravo)
set(KV_NSIS_PROGRAM_FILE kestravo.exe)
set(KV_NSIS_REGISTRATION_NSH ${KV_GENERATED_DIR}/nsis/registration.nsh)

if(NOT CMAKE_CROSSCOMPILING)
  add_executable(kv_nsis_registration tools/nsis_registration.cpp src/deeplink/registration.cpp
                                      src/formats/path.cpp)
  target_include_directories(kv_nsis_registration PRIVATE src)
  set(KV_NSIS_REGISTRATION kv_nsis_registration)
  set(KV_NSIS_REGISTRATION_DEPENDS kv_nsis_registration)
else()
  set(KV_NSIS_REGISTRATION_DEPENDS kv_host_tools)
endif()

add_custom_command(
  OUTPUT ${KV_NSIS_REGISTRATION_NSH}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_GENERATED_DIR}/nsis
  COMMAND ${KV_NSIS_REGISTRATION} ${KV_NSIS_IDENTIFIER} ${KV_NSIS_PROGRAM_FILE} ${KV_NSIS_REGISTRATION_NSH}
          ${KV_NSIS_SCHEMES}
  DEPENDS ${KV_NSIS_REGISTRATION_DEPENDS}
  COMMENT "Generating the installer's scheme registration"
  VERBATIM)
add_custom_target(kv_nsis_registration_nsh ALL DEPENDS ${KV_NSIS_REGISTRATION_NSH})

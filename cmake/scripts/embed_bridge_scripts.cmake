# Script mode (cmake -P): turns the bridge's page scripts into one C++ source.
#   NAMES   names.h, whose `inline constexpr const char* kName = "value";` lines give the values of
#           the @kName@ placeholders
#   SEAM    platform.h, whose lines of the same form give the seam's names (the message handler)
#   SCRIPTS the .js files; each becomes `std::string_view kv::bridge::js::<stem>_js`
#   OUT     the generated .cpp
# Placeholders of the form @@name@@ are left for the run-time substitution.

file(STRINGS "${NAMES}" name_lines REGEX "inline constexpr const char\\* k[A-Za-z0-9]+ = \"[^\"]*\";")
set(seam_lines "")
if(SEAM)
  file(STRINGS "${SEAM}" seam_lines REGEX "inline constexpr const char\\* k[A-Za-z0-9]+ = \"[^\"]*\";")
endif()
set(names "")
foreach(line IN LISTS name_lines seam_lines)
  string(REGEX REPLACE ".*const char\\* (k[A-Za-z0-9]+) = \"([^\"]*)\";.*" "\\1" name "${line}")
  string(REGEX REPLACE ".*const char\\* (k[A-Za-z0-9]+) = \"([^\"]*)\";.*" "\\2" value "${line}")
  set(value_${name} "${value}")
  list(APPEND names ${name})
endforeach()

set(out "// Generated from src/bridge/js by cmake/scripts/embed_bridge_scripts.cmake. Do not edit.\n")
string(APPEND out "#include \"bridge/scripts.h\"\n\nnamespace kv::bridge::js {\n\n")
foreach(script IN LISTS SCRIPTS)
  get_filename_component(stem "${script}" NAME_WE)
  string(REPLACE "-" "_" stem "${stem}")
  file(READ "${script}" text)
  foreach(name IN LISTS names)
    string(REPLACE "@${name}@" "${value_${name}}" text "${text}")
  endforeach()
  string(REGEX MATCH "@k[A-Za-z0-9]+@" leftover "${text}")
  if(leftover)
    message(FATAL_ERROR "${script}: unknown name ${leftover} (not in ${NAMES})")
  endif()
  if(text MATCHES "\\)KVJS\"")
    message(FATAL_ERROR "${script}: contains the raw-string delimiter")
  endif()
  string(APPEND out "extern const std::string_view ${stem}_js;\n")
  string(APPEND out "const std::string_view ${stem}_js = R\"KVJS(${text})KVJS\";\n\n")
endforeach()
string(APPEND out "}  // namespace kv::bridge::js\n")

# Rewrite only on change, so that an unrelated configure does not recompile.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${out}")

# Script mode (cmake -P): PAGE (HTML with @ICON@), ICON (SVG), OUT (the generated .cpp defining
# kv::failed_load_template()).
cmake_minimum_required(VERSION 3.25)
file(READ "${PAGE}" page)
file(READ "${ICON}" icon)
# The inline <svg> element only: no XML declaration, no comments.
string(REGEX REPLACE "<\\?xml[^>]*\\?>" "" icon "${icon}")
string(REGEX REPLACE "<!--[^>]*-->" "" icon "${icon}")
string(STRIP "${icon}" icon)
string(REPLACE "@ICON@" "${icon}" page "${page}")
if(page MATCHES "\\)KVHTML\"")
  message(FATAL_ERROR "${PAGE}: contains the raw-string delimiter")
endif()
set(out "// Generated from ${PAGE} by cmake/scripts/embed_failed_load_page.cmake. Do not edit.\n")
string(APPEND out "#include \"window/failed_load_page.h\"\n\nnamespace kv {\n\n")
string(APPEND out "std::string_view failed_load_template() {\n  return R\"KVHTML(${page})KVHTML\";\n}\n\n")
string(APPEND out "}  // namespace kv\n")
file(WRITE "${OUT}" "${out}")

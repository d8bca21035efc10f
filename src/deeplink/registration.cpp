/*
 * Turns a list of URL schemes and a program path into the registry values that make the program
 * their handler, and writes those values as a .reg script or as NSIS macros. Both writers take
 * their values from one function, so the two forms cannot drift apart. They differ in escaping and
 * in how the program path gets in: the .reg form takes the real path, the NSIS form a marker that
 * is replaced while the text is escaped.
 */
#include "deeplink/registration.h"

#include "formats/path.h"

namespace kv::deeplink {

namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

std::string reg_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A double-quoted NSIS string; `program` stands in for the installed program's path wherever the
// text holds the marker, which no escape touches.
constexpr char kProgramMarker = '\x01';

std::string nsis_string(std::string_view text, std::string_view program) {
  std::string out = "\"";
  for (char c : text) {
    // The program text goes in unescaped because it starts with $INSTDIR, which the next branch
    // would turn into the plain text "$$INSTDIR".
    if (c == kProgramMarker) {
      out += program;
    } else if (c == '$') {
      out += "$$";
    } else if (c == '"') {
      out += "$\\\"";
    } else if (c == '\n') {
      out += "$\\n";
    } else if (c == '\r') {
      out += "$\\r";
    } else if (c == '\t') {
      out += "$\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string registry_program_path(std::string_view exe_path) {
  if (exe_path.substr(0, kVerbatimPrefix.size()) != kVerbatimPrefix) return std::string(exe_path);
  // Normalising a verbatim path drops the prefix when the plain form means the same file; it may
  // also resolve names that a verbatim path takes literally (".."), so only a result that differs
  // by the prefix alone is taken.
  const std::string_view rest = exe_path.substr(kVerbatimPrefix.size());
  // \\?\C:\Apps\k.exe is shortened if it normalises to exactly C:\Apps\k.exe; a path whose ".."
  // gets resolved no longer equals the rest and keeps its prefix.
  if (formats::normalize(formats::PathStyle::Windows, exe_path) == rest) return std::string(rest);
  return std::string(exe_path);
}

std::vector<RegistryValue> scheme_registry_values(std::string_view scheme, std::string_view identifier,
                                                  std::string_view exe_path) {
  const std::string exe = registry_program_path(exe_path);
  const std::string key = "Software\\Classes\\" + std::string(scheme);
  // The two values of the scheme's own key stand next to each other, which lets the .reg writer
  // put them under one header.
  return {
      {key, "", "URL:" + std::string(identifier) + " protocol"},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", "", exe + ",0"},
      {key + "\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
  };
}

std::string scheme_registration_script(std::span<const std::string> schemes, std::string_view identifier,
                                       std::string_view exe_path) {
  std::string out = "Windows Registry Editor Version 5.00\r\n";
  std::string current_key;
  for (const std::string& scheme : schemes) {
    for (const RegistryValue& v : scheme_registry_values(scheme, identifier, exe_path)) {
      // A header is written only when the key changes, so the four values of a scheme fall into
      // three sections.
      if (v.key != current_key) {
        out += "\r\n[HKEY_CURRENT_USER\\" + v.key + "]\r\n";
        current_key = v.key;
      }
      out += (v.name.empty() ? std::string("@") : reg_string(v.name)) + "=" + reg_string(v.data) + "\r\n";
    }
  }
  return out;
}

std::string nsis_registration_script(std::span<const std::string> schemes, std::string_view identifier,
                                     std::string_view program_file) {
  const std::string program = "$INSTDIR\\" + std::string(program_file);
  std::string write = "!macro KV_REGISTER_SCHEMES\n";
  std::string remove = "!macro KV_UNREGISTER_SCHEMES\n";
  for (const std::string& scheme : schemes) {
    // The marker has no verbatim prefix, so it passes through the path step unchanged. With the
    // program file k.exe the open command comes out as "$\"$INSTDIR\k.exe$\" $\"%1$\"".
    for (const RegistryValue& v : scheme_registry_values(scheme, identifier, std::string(1, kProgramMarker)))
      write += "  WriteRegStr HKCU " + nsis_string(v.key, program) + " " + nsis_string(v.name, program) +
               " " + nsis_string(v.data, program) + "\n";
    // Deleting the scheme's key also removes its subkeys, so one line undoes all four values.
    remove += "  DeleteRegKey HKCU " + nsis_string("Software\\Classes\\" + scheme, program) + "\n";
  }
  return write + "!macroend\n" + remove + "!macroend\n";
}

}  // namespace kv::deeplink

// The per-user Windows registration of a URL scheme that the installer writes and link activation
// relies on, as pure functions of the configuration and the program's path.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::deeplink {

// One REG_SZ value under HKEY_CURRENT_USER; an empty `name` is the key's default value.
struct RegistryValue {
  std::string key;
  std::string name;
  std::string data;
  bool operator==(const RegistryValue&) const = default;
};

// The program's path as the registry holds it: without the extended-length prefix ("\\?\C:\...")
// when the plain form names the same file (short enough, no names that the plain form would
// rewrite); otherwise unchanged.
std::string registry_program_path(std::string_view exe_path);

// Software\Classes\<scheme>: (default) "URL:<identifier> protocol" and "URL Protocol" empty;
// ...\DefaultIcon: "<exe>,0"; ...\shell\open\command: "\"<exe>\" \"%1\"".
std::vector<RegistryValue> scheme_registry_values(std::string_view scheme, std::string_view identifier,
                                                  std::string_view exe_path);

// The same values for every scheme as a registry script (.reg, "Windows Registry Editor Version
// 5.00", CRLF line ends, UTF-8 text: the writer stores it as UTF-16LE with a byte order mark for
// regedit), with backslashes and double quotes escaped in the data.
std::string scheme_registration_script(std::span<const std::string> schemes, std::string_view identifier,
                                       std::string_view exe_path);

// The same values as two NSIS macros for the installer: KV_REGISTER_SCHEMES writes them under
// HKCU with the installed program "$INSTDIR\<program_file>", KV_UNREGISTER_SCHEMES removes each
// scheme's key. Texts are escaped for NSIS strings ("$" and double quotes).
std::string nsis_registration_script(std::span<const std::string> schemes, std::string_view identifier,
                                     std::string_view program_file);

}  // namespace kv::deeplink

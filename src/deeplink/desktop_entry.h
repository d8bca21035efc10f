// The Linux registration of the program: its desktop entry, which names it as the handler of its
// URL schemes (x-scheme-handler/<scheme>). The program never writes it; installation does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace kv::deeplink {

// The installed entry is "kestravo.desktop"; the same name is the installed program's and its
// icon's, and notifications name the entry by it.
inline constexpr const char* kDesktopEntryName = "kestravo";

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::string exec;  // absolute path of the installed program
  std::string icon;  // icon name in the icon theme
  std::vector<std::string> schemes;
  std::vector<std::string> categories;
};

// The entry of this configuration for the program installed at `exec`: Name = product name,
// Comment = description, the deep-link service's desktop schemes.
DesktopEntry desktop_entry_for(const AppConfig& config, const PackageMetadata& package, std::string exec);

// The file's text. Values are escaped as the desktop entry format requires; the program path is
// quoted in Exec when it holds a reserved character, and every "%" in it is doubled, so that no
// path can add arguments or field codes; the link arrives as the one argument "%u".
std::string desktop_entry_text(const DesktopEntry& entry);

}  // namespace kv::deeplink

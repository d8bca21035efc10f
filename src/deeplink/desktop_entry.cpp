/*
 * Builds the program's Linux desktop entry in two steps: the configuration and package data are
 * first gathered into a plain struct, which is then written out as text. Two escapes work in
 * layers: one quotes the program path as a command argument, the other escapes any string value of
 * the format. Nothing here touches the disk.
 */
#include "deeplink/desktop_entry.h"

#include "deeplink/service.h"

namespace kv::deeplink {

namespace {

// Escapes of string values (the format's \s, \n, \t, \r and \\).
std::string escape_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;  // a leading blank would be trimmed
      default:
        out += c;
    }
  }
  return out;
}

// One Exec argument: quoted when it holds a reserved character, "%" doubled in any case.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  constexpr std::string_view kEscapedInQuotes = "\"`$\\";
  // An empty argument is quoted too, since without quotes it would vanish from the command line.
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string list(const std::vector<std::string>& items, std::string_view prefix = "") {
  std::string out;
  // Each item ends with ";", the last one included: the scheme "abc" gives
  // "x-scheme-handler/abc;".
  for (const auto& item : items) out += std::string(prefix) + escape_value(item) + ";";
  return out;
}

}  // namespace

DesktopEntry desktop_entry_for(const AppConfig& config, const PackageMetadata& package, std::string exec) {
  DesktopEntry entry;
  entry.name = config.product_name.value_or(package.name);
  entry.comment = package.description;
  entry.exec = std::move(exec);
  entry.icon = kDesktopEntryName;
  // A section that does not parse gives no schemes rather than an error, and the text then has no
  // MimeType line.
  if (auto section = config.plugins.find("deep-link"); section != config.plugins.end())
    if (auto protocols = read_desktop_protocols(section->second))
      for (const auto& protocol : *protocols)
        for (const auto& scheme : protocol.schemes) entry.schemes.push_back(scheme);
  entry.categories = {"Network"};
  return entry;
}

std::string desktop_entry_text(const DesktopEntry& entry) {
  std::string out = "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.4\n";
  out += "Name=" + escape_value(entry.name) + "\n";
  out += "Comment=" + escape_value(entry.comment) + "\n";
  // The argument is quoted first and the whole value escaped after, so a backslash added for the
  // quotes is itself doubled: /opt/a$b becomes "/opt/a\$b", then "/opt/a\\$b". The %u is joined
  // after the quoting, or its percent sign would be doubled and no link passed.
  out += "Exec=" + escape_value(exec_argument(entry.exec) + " %u") + "\n";
  out += "Icon=" + escape_value(entry.icon) + "\n";
  out += "Terminal=false\n";
  out += "StartupNotify=true\n";
  if (!entry.schemes.empty()) out += "MimeType=" + list(entry.schemes, "x-scheme-handler/") + "\n";
  out += "Categories=" + list(entry.categories) + "\n";
  return out;
}

}  // namespace kv::deeplink

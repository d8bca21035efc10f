#include "formats/path.h"

#include <array>
#include <cstddef>

namespace kv::formats {
namespace {

constexpr std::string_view kNoParent = "path does not have a parent";
constexpr std::string_view kNoExtension = "path does not have an extension";
constexpr std::string_view kNoBasename = "path does not have a basename";
constexpr std::string_view kRootMarker = "_root_";
constexpr std::string_view kUpMarker = "_up_";

enum class Prefix { None, Disk, Unc, DeviceNs, Verbatim, VerbatimDisk, VerbatimUnc };
enum class Kind { Cur, Parent, Normal };

struct Component {
  Kind kind;
  std::string_view text;
  std::size_t end;  // offset just past the component in the original path
};

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool looks_like_drive(std::string_view s) {
  return s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool is_any_separator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

struct Parsed {
  PathStyle style = PathStyle::Posix;
  std::string_view path;
  Prefix prefix = Prefix::None;
  std::size_t prefix_len = 0;
  bool physical_root = false;
  std::vector<Component> body;

  bool verbatim() const {
    return prefix == Prefix::Verbatim || prefix == Prefix::VerbatimDisk || prefix == Prefix::VerbatimUnc;
  }
  // Verbatim paths are handed to the system untouched, so "/" is an ordinary character in them.
  bool is_separator(char c) const { return verbatim() ? c == '\\' : is_any_separator(style, c); }
  // Every prefix but a bare drive implies a root.
  bool has_root() const { return physical_root || (prefix != Prefix::None && prefix != Prefix::Disk); }
  // Whether the decomposition shows a root component. Verbatim prefixes without a separator after
  // them ("\\?\C:") are left as written.
  bool shows_root() const { return physical_root || prefix == Prefix::Unc || prefix == Prefix::DeviceNs; }
  std::size_t body_start() const { return prefix_len + (physical_root ? 1 : 0); }
  bool ends_with_separator() const { return !path.empty() && is_separator(path.back()); }
};

// Length of the component starting at `from`, up to the next separator.
std::size_t component_length(std::string_view s, std::size_t from, bool verbatim) {
  std::size_t i = from;
  while (i < s.size() && !(s[i] == '\\' || (!verbatim && s[i] == '/'))) ++i;
  return i - from;
}

void parse_windows_prefix(Parsed& p) {
  std::string_view s = p.path;
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (s.substr(0, 4) == "\\\\?\\") {
    std::string_view rest = s.substr(4);
    if (rest.size() >= 4 && iequals(rest.substr(0, 4), "UNC\\")) {
      std::size_t server = component_length(s, 8, true);
      std::size_t share = 8 + server < s.size() ? component_length(s, 8 + server + 1, true) : 0;
      p.prefix = Prefix::VerbatimUnc;
      p.prefix_len = 8 + server + (share > 0 ? 1 + share : 0);
    } else if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':' &&
               (rest.size() == 2 || rest[2] == '\\')) {
      p.prefix = Prefix::VerbatimDisk;
      p.prefix_len = 6;
    } else {
      p.prefix = Prefix::Verbatim;
      p.prefix_len = 4 + component_length(s, 4, true);
    }
  } else if (s.size() >= 2 && sep(s[0]) && sep(s[1])) {
    // Only the exact "\\?\" is verbatim; "//?/" is a device path like "\\.\".
    if (s.size() >= 4 && (s[2] == '.' || s[2] == '?') && sep(s[3])) {
      p.prefix = Prefix::DeviceNs;
      p.prefix_len = 4 + component_length(s, 4, false);
      return;
    }
    std::size_t server = component_length(s, 2, false);
    if (server == 0 || 2 + server >= s.size()) return;
    std::size_t share = component_length(s, 2 + server + 1, false);
    if (share == 0) return;
    p.prefix = Prefix::Unc;
    p.prefix_len = 2 + server + 1 + share;
  } else if (s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':') {
    p.prefix = Prefix::Disk;
    p.prefix_len = 2;
  }
}

Parsed parse(PathStyle style, std::string_view path) {
  Parsed p;
  p.style = style;
  p.path = path;
  if (style == PathStyle::Windows) parse_windows_prefix(p);
  p.physical_root = p.prefix_len < path.size() && p.is_separator(path[p.prefix_len]);

  std::size_t i = p.body_start();
  while (i <= path.size()) {
    std::size_t start = i;
    while (i < path.size() && !p.is_separator(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part == ".") {
      // A leading "." says "relative to here" and is kept; elsewhere it is no component at all.
      if (p.verbatim() || (start == p.prefix_len && !p.has_root())) p.body.push_back({Kind::Cur, part, i});
    } else if (part == "..") {
      p.body.push_back({Kind::Parent, part, i});
    } else if (!part.empty()) {
      p.body.push_back({Kind::Normal, part, i});
    }
    ++i;
  }
  return p;
}

// The prefix as it is written back: verbatim prefixes untouched, the others with "\" separators
// (and a device prefix as "\\.\", since "\\?\" would make it verbatim).
std::string render_prefix(const Parsed& p) {
  std::string out(p.path.substr(0, p.prefix_len));
  if (p.prefix == Prefix::DeviceNs) out[2] = '.';
  if (!p.verbatim()) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// DOS device names stay device names in a plain path, with any extension ("nul.txt").
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view r : kFixed) {
    if (iequals(stem, r)) return true;
  }
  if (stem.size() < 4) return false;
  if (!iequals(stem.substr(0, 3), "COM") && !iequals(stem.substr(0, 3), "LPT")) return false;
  std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three count as digits here.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Whether a name means the same thing without the verbatim prefix: the plain form rewrites "/",
// trims trailing dots and spaces, and turns device names into devices.
bool survives_plain_form(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 0x20) return false;
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  return !is_reserved_device_name(name);
}

constexpr std::size_t kMaxPlainPath = 260;  // MAX_PATH, including the terminating NUL

// The shared core of normalize, join and resolve.
std::string normalize_core(const Parsed& p) {
  const char sep = path_separator(p.style);
  std::string out = render_prefix(p);
  const bool rooted = p.has_root();
  if (p.shows_root()) out += sep;

  std::vector<std::string_view> names;
  for (const Component& c : p.body) {
    switch (c.kind) {
      case Kind::Cur:
        break;
      case Kind::Parent:
        if (!names.empty() && names.back() != "..") {
          names.pop_back();
        } else if (!rooted) {
          // Above the start of a relative path: keeping it is the only way to name the same place.
          names.push_back(c.text);
        }
        break;
      case Kind::Normal:
        names.push_back(c.text);
        break;
    }
  }

  const bool bare_drive = p.prefix == Prefix::Disk && !p.shows_root();
  for (std::string_view name : names) {
    // "C:" + "a" is "C:a" (relative to the drive's current directory), not "C:\a".
    bool at_bare_drive = bare_drive && out.size() == p.prefix_len;
    if (!out.empty() && !is_any_separator(p.style, out.back()) && !at_bare_drive) out += sep;
    out += name;
  }

  // Dropping "." from ".\C:x" would leave the drive path "C:x"; the leading "." keeps it a name.
  if (p.style == PathStyle::Windows && p.prefix == Prefix::None && !p.physical_root && !names.empty() &&
      looks_like_drive(names.front())) {
    out.insert(0, std::string(".") + sep);
  }

  if (p.prefix == Prefix::VerbatimDisk && p.physical_root) {
    bool plain = utf16_length(out) - 4 < kMaxPlainPath;
    for (std::string_view name : names) plain = plain && survives_plain_form(name);
    if (plain) out.erase(0, 4);
  }
  return out;
}

std::optional<std::string_view> file_name(const Parsed& p) {
  if (p.body.empty() || p.body.back().kind != Kind::Normal) return std::nullopt;
  return p.body.back().text;
}

}  // namespace

char path_separator(PathStyle style) {
  return style == PathStyle::Windows ? '\\' : '/';
}

char path_delimiter(PathStyle style) {
  return style == PathStyle::Windows ? ';' : ':';
}

std::string normalize(PathStyle style, std::string_view path) {
  if (path.empty()) return {};
  Parsed p = parse(style, path);
  std::string out = normalize_core(p);
  if (out.empty()) out = ".";
  // A trailing separator marks a directory; keep it, except after a bare drive, where it would
  // turn "C:" (the drive's current directory) into "C:\" (its root).
  bool bare_drive = p.prefix == Prefix::Disk && out.size() == 2;
  if (p.ends_with_separator() && !is_any_separator(style, out.back()) && !bare_drive) {
    out += path_separator(style);
  }
  return out;
}

std::string join(PathStyle style, const std::vector<std::string>& paths) {
  // Separators go between elements only: one after a last element "C:" would make it "C:\".
  std::string joined;
  for (const std::string& element : paths) {
    if (element.empty()) continue;
    if (!joined.empty() && !is_any_separator(style, joined.back())) joined += path_separator(style);
    joined += element;
  }
  std::string out = normalize_core(parse(style, joined));
  return out.empty() ? "." : out;
}

std::string append(PathStyle style, std::string_view base, std::string_view path) {
  Parsed b = parse(style, base);
  Parsed p = parse(style, path);
  if (p.prefix != Prefix::None || is_absolute(style, path)) return std::string(path);

  const char sep = path_separator(style);
  if (b.verbatim() && !path.empty()) {
    std::vector<std::string_view> names;
    bool root = b.shows_root();
    for (const Component& c : b.body) names.push_back(c.text);
    if (p.physical_root) {
      names.clear();
      root = true;
    }
    for (const Component& c : p.body) {
      if (c.kind == Kind::Normal) {
        names.push_back(c.text);
      } else if (c.kind == Kind::Parent && !names.empty() && names.back() != "." && names.back() != "..") {
        names.pop_back();
      }
    }
    std::string out(base.substr(0, b.prefix_len));
    if (root || !names.empty()) out += sep;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += sep;
      out += names[i];
    }
    return out;
  }

  if (p.physical_root) return std::string(base.substr(0, b.prefix_len)) + std::string(path);
  std::string out(base);
  bool bare_drive = b.prefix == Prefix::Disk && b.prefix_len == base.size();
  if (!out.empty() && !b.is_separator(out.back()) && !bare_drive) out += sep;
  out += path;
  return out;
}

std::string resolve(PathStyle style, std::string_view cwd, const std::vector<std::string>& paths) {
  std::string current(cwd);
  for (const std::string& element : paths) {
    Parsed p = parse(style, element);
    if (p.prefix == Prefix::Disk && !p.physical_root) {
      // "D:x" is relative to drive D's current directory; the only one known is `cwd`'s.
      Parsed c = parse(style, current);
      char drive = element[0];
      char current_drive = c.prefix == Prefix::Disk           ? current[0]
                           : c.prefix == Prefix::VerbatimDisk ? current[4]
                                                              : '\0';
      std::string rest = element.substr(2);
      if (ascii_upper(drive) == ascii_upper(current_drive)) {
        // The leading "." keeps the rest a relative name even when it starts like a drive ("C:D:x").
        current = append(style, current, std::string(".") + path_separator(style) + rest);
      } else {
        current = element.substr(0, 2) + path_separator(style) + rest;
      }
    } else {
      current = append(style, current, element);
    }
  }
  std::string out = normalize_core(parse(style, current));
  return out.empty() ? "." : out;
}

Result<std::string> dirname(PathStyle style, std::string_view path) {
  Parsed p = parse(style, path);
  if (p.body.empty()) return fail(std::string(kNoParent));
  std::size_t end = p.body.size() >= 2 ? p.body[p.body.size() - 2].end : p.body_start();
  return std::string(path.substr(0, end));
}

Result<std::string> extname(PathStyle style, std::string_view path) {
  std::optional<std::string_view> name = file_name(parse(style, path));
  if (!name) return fail(std::string(kNoExtension));
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fail(std::string(kNoExtension));
  return std::string(name->substr(dot + 1));
}

Result<std::string> basename(PathStyle style, std::string_view path, std::optional<std::string_view> ext) {
  std::optional<std::string_view> name = file_name(parse(style, path));
  if (!name) return fail(std::string(kNoBasename));
  if (ext && name->ends_with(*ext)) name->remove_suffix(ext->size());
  return std::string(*name);
}

bool is_absolute(PathStyle style, std::string_view path) {
  Parsed p = parse(style, path);
  if (style == PathStyle::Posix) return p.physical_root;
  return p.prefix != Prefix::None && p.has_root();
}

std::string resource_relative(PathStyle style, std::string_view path) {
  Parsed p = parse(style, path);
  const char sep = path_separator(style);
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += sep;
    out += part;
  };
  if (p.shows_root()) add(kRootMarker);
  for (const Component& c : p.body) {
    if (c.kind != Kind::Normal) {
      if (c.kind == Kind::Parent) add(kUpMarker);
      continue;
    }
    // A verbatim name may hold "/" ("\\?\C:\../x"), which separates once the result is used as a
    // plain path; such a name is rewritten part by part like the rest.
    std::string_view text = c.text;
    while (true) {
      std::size_t n = 0;
      while (n < text.size() && !is_any_separator(style, text[n])) ++n;
      std::string_view part = text.substr(0, n);
      if (part == "..") {
        add(kUpMarker);
      } else if (!part.empty() && part != ".") {
        add(part);
      }
      if (n == text.size()) break;
      text.remove_prefix(n + 1);
    }
  }
  // "C:D:\x" leaves "D:\x" once its drive is dropped; a leading "." keeps that a name below the
  // directory instead of a drive of its own.
  if (style == PathStyle::Windows && looks_like_drive(out)) {
    out.insert(0, std::string(".") + sep);
  }
  return out;
}

}  // namespace kv::formats

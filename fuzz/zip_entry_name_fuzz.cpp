// libFuzzer target for the zip entry-name check: whatever name it lets through, joined under the
// working folder component by component, stays inside that folder, and is valid UTF-8.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/text.h"
#include "updater/package_files.h"

namespace {

bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const auto normal = path.lexically_normal();
  auto f = folder.begin();
  auto p = normal.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == normal.end() || *f != *p) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto checked = kv::updater::check_zip_entry_name(name);
  if (!checked) {
    if (checked.error().empty()) std::abort();
    return 0;
  }
  if (name.empty() || !kv::formats::is_valid_utf8(name)) std::abort();
  if (name.find('\0') != std::string_view::npos) return 0;  // zip names end at NUL before they get here

  // The extraction's join: both separators split, empty and "." parts are dropped.
  const std::filesystem::path folder = "/work/folder";
  std::filesystem::path target = folder;
  std::string part;
  auto flush = [&] {
    if (!part.empty() && part != ".") {
      const bool drive =
          part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
      if (part == ".." || drive) std::abort();
      target /= part;
    }
    part.clear();
  };
  for (const char c : name) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  if (!inside(folder, target)) std::abort();
  return 0;
}

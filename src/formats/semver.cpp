// Placeholder until the full parser lands: numeric core only.
#include "formats/semver.h"

#include <charconv>

namespace kv::formats {

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || (i < 2 && (next == end || *next != '.'))) return fail("invalid version");
    p = i < 2 ? next + 1 : next;
  }
  if (p != end) return fail("invalid version");
  return v;
}

std::string SemVer::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return 0;
}

bool differs(const SemVer& a, const SemVer& b) { return compare(a, b) != 0; }

}  // namespace kv::formats

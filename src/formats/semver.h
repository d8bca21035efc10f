// Semantic Versioning 2.0.0: strict parsing, text form, and the update order (build metadata
// compared last, as a tie-break).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::formats {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers

  // Strict: no leading "v", no leading zeros in numeric parts, no empty identifiers.
  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;  // round-trips with parse
};

// Total order: major, minor, patch, pre-release (per SemVer), then build metadata.
// Returns <0, 0, >0.
int compare(const SemVer& a, const SemVer& b);
// True when any of major, minor, patch, pre-release or build metadata differ.
bool differs(const SemVer& a, const SemVer& b);

}  // namespace kv::formats

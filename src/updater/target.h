// The platform words of this build, kept in one place: they make the update URL's target and the
// platform keys looked up in a manifest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::updater {

#if defined(_WIN32)
inline constexpr std::string_view kOsWord = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kOsWord = "darwin";
#else
inline constexpr std::string_view kOsWord = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArchWord = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArchWord = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kArchWord = "i686";
#elif defined(__arm__)
inline constexpr std::string_view kArchWord = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kArchWord = "riscv64";
#else
#error "no update architecture word for this processor"
#endif

struct PlatformWords {
  std::string os{kOsWord};
  std::string arch{kArchWord};
  // The package kind recorded at packaging time ("deb", "nsis", ...); none when not recorded.
  std::optional<std::string> bundle_type;

  // "{{bundle_type}}" in an endpoint: the kind, or "unknown" when none is recorded.
  std::string bundle_word() const { return bundle_type.value_or("unknown"); }

  // Keys looked up in a per-platform manifest, most specific first: os-arch-kind (only with a
  // recorded kind), then os-arch.
  std::vector<std::string> candidate_keys() const {
    std::vector<std::string> keys;
    if (bundle_type) keys.push_back(os + "-" + arch + "-" + *bundle_type);
    keys.push_back(os + "-" + arch);
    return keys;
  }
};

}  // namespace kv::updater

// HTTP header names used on both sides of the seam, and the one header lookup.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kv::platform {

inline constexpr const char* kAllowOriginHeader = "Access-Control-Allow-Origin";
inline constexpr const char* kContentTypeHeader = "Content-Type";

// The value of the first header named `name`, compared without regard to case; null when none.
inline const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return &value;
  }
  return nullptr;
}

}  // namespace kv::platform

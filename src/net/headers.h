// Request header sets with the checks of an HTTP client: names are HTTP tokens, values hold no
// control byte other than tab.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kv::net {

inline constexpr const char* kInvalidHeaderName = "invalid HTTP header name";
inline constexpr const char* kInvalidHeaderValue = "failed to parse header value";

Result<void> check_header_name(std::string_view name);
Result<void> check_header_value(std::string_view value);

// Names compare without regard to case; the order of first insertion is kept.
class HeaderSet {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Replaces every earlier value under the same name (the update check's rule).
  Result<void> set(std::string name, std::string value);
  // Adds another value under the name (the download's rule).
  Result<void> append(std::string name, std::string value);

  bool contains(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

bool header_name_equal(std::string_view a, std::string_view b);

}  // namespace kv::net

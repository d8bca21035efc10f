/*
 * Checks request header names and values and keeps them as an ordered list of pairs. Both ways of
 * adding an entry run the checks first, so a rejected call leaves the list unchanged. Look-ups
 * scan the list and ignore case.
 */
#include "net/headers.h"

#include <algorithm>
#include <cctype>

namespace kv::net {

namespace {

// tchar of RFC 9110: letters, digits and these marks.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<void> check_header_name(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); }))
    return fail(kInvalidHeaderName);
  return {};
}

Result<void> check_header_value(std::string_view value) {
  for (const char ch : value) {
    // Unsigned, so that bytes from 0x80 up pass; as negative chars they would fall below 0x20. CR
    // and LF are refused, so a value cannot begin another header line.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return fail(kInvalidHeaderValue);
  }
  return {};
}

bool header_name_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<void> HeaderSet::set(std::string name, std::string value) {
  if (auto ok = check_header_name(name); !ok) return ok;
  if (auto ok = check_header_value(value); !ok) return ok;
  auto same = [&](const Entry& e) { return header_name_equal(e.first, name); };
  auto first = std::find_if(entries_.begin(), entries_.end(), same);
  if (first == entries_.end()) {
    entries_.emplace_back(std::move(name), std::move(value));
    return {};
  }
  // The first match keeps its place and its spelling of the name, and later matches go: with A:1,
  // b:2, a:3, setting "a" to 9 leaves A:9, b:2.
  first->second = std::move(value);
  entries_.erase(std::remove_if(std::next(first), entries_.end(), same), entries_.end());
  return {};
}

Result<void> HeaderSet::append(std::string name, std::string value) {
  if (auto ok = check_header_name(name); !ok) return ok;
  if (auto ok = check_header_value(value); !ok) return ok;
  entries_.emplace_back(std::move(name), std::move(value));
  return {};
}

bool HeaderSet::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return header_name_equal(e.first, name); });
}

}  // namespace kv::net

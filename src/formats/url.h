// WHATWG URL parsing and serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::formats {

class Url {
 public:
  // Parses `input` against an optional base. On failure the error is a short reason, for example
  // "relative URL without a base".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // Serialised forms as the URL standard's API names them.
  std::string href() const;
  std::string origin() const;    // "null" for opaque origins
  std::string protocol() const;  // with the trailing ":"
  std::string scheme() const;    // without ":" (lower case)
  std::string username() const;
  std::string password() const;
  std::string host() const;  // hostname plus ":port" when a port is set
  std::string hostname() const;
  std::string port() const;  // empty when none or default
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
  bool is_special() const;

  // Internal record; exposed for the serialiser and tests.
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host (IPv6 in brackets)
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // segments; one element when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Domain to ASCII (IDNA, UTS #46 non-transitional, as the URL standard's host parser uses it).
// An all-ASCII domain is only lower-cased unless `be_strict`. Other labels go through libidn2,
// which also enforces the IDNA2008 hyphen and 63-byte label rules and has an older mapping table,
// so a few exotic labels that browsers accept are rejected here (never mapped differently).
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace kv::formats

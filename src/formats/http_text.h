// Texts of HTTP responses that the program reads or reports: reason phrases and Content-Length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::formats {

// The standard reason phrase of a status code (the IANA registry's names, "Not Found" for 404);
// empty for a code that has none.
std::string_view reason_phrase(long status);

// A Content-Length value: visible ASCII, an optional single leading "+", then decimal digits that
// fit 64 bits. Anything else (a lone "+", a sign "-", blanks, overflow) means the length is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace kv::formats

// Byte-level text helpers shared by the parsers: UTF-8 checking and repair, percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace kv::formats {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Replaces every maximal ill-formed subsequence with U+FFFD, as the Unicode standard recommends
// and as browsers decode.
std::string utf8_lossy(std::string_view text);

// Decodes every "%" followed by two hex digits; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace kv::formats

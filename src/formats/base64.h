// Base64 with the standard alphabet and required "=" padding (RFC 4648 section 4). Decoding is
// canonical: whitespace, missing or extra padding and non-zero bits after the last byte are
// rejected, so every byte string has exactly one accepted text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::formats {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// On failure the error names the problem and, for a bad character, its offset.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kv::formats

// Z85 (ZeroMQ RFC 32): 4 bytes to 5 printable characters. The invoke key is the Z85 text of 16
// random bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::formats {

// Fails when the length is not a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// Fails when the length is not a multiple of 5, on a character outside the alphabet, and on a
// group whose value exceeds 32 bits.
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace kv::formats

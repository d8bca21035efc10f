/*
 * Converts between bytes and base-85 text in independent groups, four bytes to five digits, both
 * most significant first. One alphabet serves both directions: the encoder indexes it, and the
 * decoder uses a reverse table built from it at compile time.
 */
#include "formats/z85.h"

#include <array>

namespace kv::formats {
namespace {

constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
// 85 digits plus the terminating NUL.
static_assert(sizeof kAlphabet == 86);

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  // -1 marks bytes outside the alphabet, since 0 is a real digit; hence the signed element type.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 85; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> in) {
  if (in.size() % 4 != 0) return fail("Z85 input length must be a multiple of 4");
  std::string out;
  out.reserve(in.size() / 4 * 5);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    std::uint32_t n = (std::uint32_t{in[i]} << 24) | (std::uint32_t{in[i + 1]} << 16) |
                      (std::uint32_t{in[i + 2]} << 8) | in[i + 3];
    char group[5];
    // Remainders come out least significant first, so the group is filled from its end.
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[n % 85];
      n /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return fail("Z85 text length must be a multiple of 5");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits reach 85^5 - 1 = 4437053124, past 32 bits, so the sum needs a wider type for the
    // range check below.
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      std::int8_t d = kTable[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return fail("invalid Z85 character at offset " + std::to_string(i + k));
      n = n * 85 + static_cast<std::uint64_t>(d);
    }
    if (n > 0xFFFFFFFFu) return fail("Z85 group at offset " + std::to_string(i) + " exceeds 32 bits");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  return out;
}

}  // namespace kv::formats

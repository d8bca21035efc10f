/*
 * Converts bytes to Base64 text and back, three bytes to four characters at a time through a
 * 24-bit number. The encoder reads the alphabet directly; the decoder uses a reverse table built
 * from it at compile time. Decoding first checks length, padding and every character, so the loop
 * that rebuilds the bytes can look up values without meeting a -1.
 */
#include "formats/base64.h"

#include <algorithm>
#include <array>

namespace kv::formats {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The table covers all 256 byte values, so any character cast to unsigned is a valid index; -1
// marks those outside the alphabet.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    // The missing bytes count as zero bits: the single byte 0x4D gives the indexes 19 and 16,
    // hence "TQ==".
    std::uint32_t n = std::uint32_t{in[i]} << 16;
    if (rest == 2) n |= std::uint32_t{in[i + 1]} << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid Base64 length " + std::to_string(text.size()));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  // Padding may only appear as the last one or two characters of the text.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::size_t data_end = text.size() - pad;
  for (std::size_t i = 0; i < data_end; ++i) {
    if (kTable[static_cast<unsigned char>(text[i])] < 0) {
      if (text[i] == '=') return fail("invalid Base64 padding at offset " + std::to_string(i));
      return fail("invalid Base64 character at offset " + std::to_string(i));
    }
  }
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    // Counts the data characters in this group: 4, or 2 or 3 in a padded last one. For "TQ=="
    // data_end is 2, so have is 2 and one byte comes out.
    std::size_t have = std::min<std::size_t>(4, data_end - std::min(data_end, i));
    for (std::size_t k = 0; k < 4; ++k)
      n = (n << 6) |
          (k < have ? static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i + k])]) : 0);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (have >= 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (have == 4) out.push_back(static_cast<std::uint8_t>(n));
    if (have < 4) {
      // Bits below the last whole byte must be zero, or two texts would decode to the same bytes.
      std::uint32_t spare = have == 3 ? (n & 0xFF) : (n & 0xFFFF);
      // "TR==" gives n = 0x4D1000, whose low 16 bits are 0x1000, so it is refused at offset 1, the
      // last data character; "TQ==" leaves them zero.
      if (spare != 0) return fail("invalid Base64 trailing bits at offset " + std::to_string(i + have - 1));
    }
  }
  return out;
}

}  // namespace kv::formats

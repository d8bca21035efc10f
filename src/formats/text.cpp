/*
 * Checks, repairs and decodes byte strings. sequence_at() classifies the bytes at one position,
 * and both UTF-8 functions step through the text by the length it reports: one stops at the first
 * bad sequence, the other substitutes a replacement character and goes on. Percent-decoding is
 * separate and works on raw bytes, so its result need not be valid UTF-8.
 */
#include "formats/text.h"

namespace kv::formats {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Returns -1 for a non-digit, since 0 is a valid value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the length of the
// maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view in, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  // Four lead bytes narrow this range: 0xE0 and 0xF0 to shut out overlong forms, 0xED surrogates,
  // and 0xF4 values above U+10FFFF. Later bytes use the full 0x80..0xBF.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need && i + k < in.size(); ++k) {
    const unsigned char c = byte(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
  }
  // The loop also ends when the input does, so a truncated sequence lands below: for E2 82 at the
  // end of the text, need is 2, k stops at 2 and bad becomes 2.
  if (k == need + 1) return k;
  bad = k;  // the lead byte and its well-formed continuation count as one
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(text, i, bad);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Decoded bytes are not scanned again: "%2541" becomes "%41", not "A".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace kv::formats

// Hosts of URLs: IPv4 and IPv6 addresses, opaque hosts, and domains (IDNA through libidn2).
#include "formats/url_host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/url.h"

namespace kv::formats {
namespace url_detail {
namespace {

constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----------------------------------------------------------------------------------

// One dotted part: decimal, 0x-hex or 0-octal. Values are saturated far above 2^32 so that an
// overlong part cannot overflow and still fails the range check.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 40;
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A domain whose last label is a number is meant as an IPv4 address, valid or not.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (at(p) == ':') {
      if (compress) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(kInvalidIpv6);
      p -= length;
      if (piece > 6) return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail(kInvalidIpv6);
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return fail(kInvalidIpv6);
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          unsigned n = static_cast<unsigned>(at(p) - '0');
          if (!v4)
            v4 = n;
          else if (*v4 == 0)
            return fail(kInvalidIpv6);
          else
            v4 = *v4 * 10 + n;
          if (*v4 > 255) return fail(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail(kInvalidIpv6);
    } else if (at(p) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }

  // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
  std::optional<std::size_t> zeros_at;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      zeros_at = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (zeros_at == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    for (unsigned v = address[i]; v; v >>= 4) h.insert(h.begin(), kHex[v & 0xF]);
    out += h.empty() ? "0" : h;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- opaque hosts --------------------------------------------------------------------------

Result<std::string> parse_opaque_host(std::string_view in) {
  for (unsigned char c : in)
    if (forbidden_host_char(c)) return fail(kInvalidDomainChar);
  std::string out;
  percent_encode(in, EncodeSet::C0Control, out);
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool starts_with_ace(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Label separators that IDNA maps to ".": full stop, ideographic, full-width and half-width.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  static constexpr std::string_view kSeparators[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  for (auto sep : kSeparators)
    if (s.substr(i, sep.size()) == sep) return sep.size();
  return 0;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1F || c >= 0x7F) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::Component:
      return in_encode_set(c, EncodeSet::Userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
  }
  return true;
}

void percent_encode(std::string_view in, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : in) {
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(kInvalidIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return ascii;
  for (unsigned char c : *ascii)
    if (forbidden_domain_char(c)) return fail(kInvalidDomainChar);
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace url_detail

namespace {

// Hebrew, Arabic and the other right-to-left blocks. A domain holding any of these is a bidi
// domain name, for which every label must pass the bidi rule.
bool has_rtl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0xC0) continue;
    char32_t cp = 0;
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + len > s.size()) return false;
    cp = b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF))
      return true;
    i += len - 1;
  }
  return false;
}

// The four code points that transitional and non-transitional processing map differently.
bool has_deviation(std::string_view s) {
  static constexpr std::string_view kDeviations[] = {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"};
  for (auto d : kDeviations)
    if (s.find(d) != std::string_view::npos) return true;
  return false;
}

Result<std::string> lookup(const std::string& in, int flags) {
  uint8_t* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), &out, flags);
  if (rc != IDN2_OK) {
    std::free(out);
    return fail(url_detail::kInvalidIdn);
  }
  std::string result(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

// One label through libidn2: UTS #46 mapping (non-transitional), normalisation and validation,
// then Punycode. libidn2 adds the IDNA2008 DISALLOWED rule, which rejects symbols such as U+2665
// that UTS #46 accepts. Transitional processing checks UTS #46 status alone and maps exactly like
// non-transitional processing unless a deviation character is present, so a label rejected for
// that reason is tried again that way; only outside bidi domains, since that mode skips the bidi
// rule.
Result<std::string> label_to_ascii(std::string_view label, bool bidi_domain, bool be_strict) {
  if (url_detail::is_ascii(label) && !url_detail::starts_with_ace(label)) {
    std::string out;
    for (char c : label) out += url_detail::ascii_lower(c);
    if (be_strict) {
      // STD3 rules: letters, digits and hyphens only; and the hyphen positions IDNA reserves.
      for (char c : out)
        if (!(url_detail::is_digit(c) || (c >= 'a' && c <= 'z') || c == '-'))
          return fail(url_detail::kInvalidDomainChar);
      if (!out.empty() && (out.front() == '-' || out.back() == '-')) return fail(url_detail::kInvalidIdn);
      if (out.size() >= 4 && out[2] == '-' && out[3] == '-') return fail(url_detail::kInvalidIdn);
    }
    return out;
  }
  std::string in(label);
  if (url_detail::is_ascii(in))
    for (char& c : in) c = url_detail::ascii_lower(c);
  // libidn2's mapping table predates Unicode 15.1, where capital sharp s (U+1E9E) came to map
  // to U+00DF instead of "ss". The old mapping names a different host, so apply the new one.
  for (std::size_t at; (at = in.find("\xE1\xBA\x9E")) != std::string::npos;) in.replace(at, 3, "\xC3\x9F");
  const int std3 = be_strict ? IDN2_USE_STD3_ASCII_RULES : 0;
  auto result = lookup(in, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL | std3);
  if (!result && !bidi_domain && !has_deviation(in) && !url_detail::is_ascii(in))
    result = lookup(in, IDN2_NFC_INPUT | IDN2_TRANSITIONAL | std3);
  return result;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // A string holding a NUL would be cut short by the C interface; such a host is never valid.
  if (domain.find('\0') != std::string_view::npos) return fail(url_detail::kInvalidDomainChar);
  std::string out;
  if (!be_strict && url_detail::is_ascii(domain)) {
    // ASCII hosts are only lower-cased: no label is validated, not even an "xn--" one.
    for (char c : domain) out += url_detail::ascii_lower(c);
  } else {
    const bool bidi = has_rtl(domain);
    std::size_t start = 0;
    for (std::size_t i = 0;;) {
      std::size_t sep = i < domain.size() ? url_detail::separator_length(domain, i) : 0;
      if (i >= domain.size() || sep) {
        auto label = label_to_ascii(domain.substr(start, i - start), bidi, be_strict);
        if (!label) return label;
        out += *label;
        if (i >= domain.size()) break;
        out += '.';
        i += sep;
        start = i;
      } else {
        ++i;
      }
    }
  }
  if (out.empty()) return fail(url_detail::kInvalidIdn);
  if (be_strict) {
    // Strict mode also checks DNS lengths: 1..63 per label, 253 in all (without a final dot).
    std::string_view v = out;
    if (!v.empty() && v.back() == '.') v.remove_suffix(1);
    if (v.size() > 253) return fail(url_detail::kInvalidIdn);
    for (auto l : url_detail::split_dots(v))
      if (l.empty() || l.size() > 63) return fail(url_detail::kInvalidIdn);
  }
  return out;
}

}  // namespace kv::formats

/*
 * Turns JSON text into a Json value in up to two passes. FastReader scans the text by hand and
 * gives up on whatever it doubts; the library's parser then starts over on the same text, driving
 * JsonBuilder, and supplies the value or the error message. Both keep open containers in a vector
 * of frames instead of on the call stack, and both leave a repeated key in its first place with
 * its last value. They must agree on every text the fast pass accepts, because a caller cannot
 * tell which one answered.
 */
#include "bridge/page_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::bridge {

namespace {

// Builds the document without recursion, and finds repeated keys through a hash index: the
// library's ordered object searches linearly, so a body of many keys took quadratic time.
class JsonBuilder : public nlohmann::json_sax<Json> {
 public:
  // `envelope` raises the nesting limit by that many levels, while the message in `open` names
  // only kMaxJsonDepth.
  explicit JsonBuilder(std::size_t envelope) : max_depth_(kMaxJsonDepth + envelope) {}

  Json result;
  // Filled by `parse_error` or `open`, the callbacks that stop the parser by returning false, and
  // read by `parse` after a failure.
  std::string error;

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  // The key waits in the object's own frame until its value is complete. In {"a":{"b":1}} the
  // inner object gets a new frame, so "a" is still there when that object closes.
  bool key(string_t& value) override {
    frames_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  struct Frame {
    Json value;
    std::string key;
    std::unordered_map<std::string, std::size_t> places;  // objects: key -> position
  };

  bool open(Json container) {
    // The frame count is the number of containers still open, so checking before the push keeps it
    // from ever passing the limit.
    if (frames_.size() >= max_depth_) {
      error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    frames_.push_back({std::move(container), {}, {}});
    return true;
  }

  bool add(Json value) {
    // With no container open, this value is the whole document.
    if (frames_.empty()) {
      result = std::move(value);
      return true;
    }
    auto& frame = frames_.back();
    if (frame.value.is_array()) {
      frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    // The container's own emplace searches for the key; the vector beneath it does not.
    auto& entries = static_cast<Json::object_t::Container&>(frame.value.get_ref<Json::object_t&>());
    // The index copies the key and records the position the entry is about to take, so this must
    // come before the key is moved away below. For {"a":1,"b":2,"a":3} the index holds a at 0 and
    // b at 1; the third member finds 0 and overwrites it, giving a = 3, b = 2.
    const auto [place, fresh] = frame.places.try_emplace(frame.key, entries.size());
    if (fresh) {
      entries.emplace_back(std::move(frame.key), std::move(value));
    } else {
      entries[place->second].second = std::move(value);
    }
    return true;
  }

  bool close() {
    // The value is taken out before its frame is destroyed; after the pop, the top frame is the
    // parent that `add` must fill.
    Json value = std::move(frames_.back().value);
    frames_.pop_back();
    return add(std::move(value));
  }

  std::size_t max_depth_;
  std::vector<Frame> frames_;
};

// The everyday path: reads well-formed JSON at memory speed, copying the plain runs of strings in
// bulk, and builds the same values as the library's parser. It gives up (nullopt) on anything it
// is not sure of: malformed input, depth past the limit, numbers out of range, a byte order mark.
// The library's parser then reads the text again, so values and error messages stay exactly its.
class FastReader {
 public:
  // The reader only borrows the text, which must outlive it and need not end in a zero byte; each
  // read is therefore preceded by a check against end_.
  FastReader(std::string_view text, std::size_t max_depth)
      : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  std::optional<Json> read() {
    // Each outer round starts one value; the inner loop stores it and closes every container that
    // ends right after it. For [1,[2]] the first round opens the list, the next stores 1 and
    // passes the comma, the third opens the inner list, and the fourth stores 2, closes the inner
    // list, stores it in the outer one, closes that and returns.
    for (;;) {
      skip_space();
      if (p_ == end_) return std::nullopt;
      Json value;
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (frames_.size() >= max_depth_) return std::nullopt;
        ++p_;
        frames_.emplace_back(c == '{');
        skip_space();
        if (p_ == end_) return std::nullopt;
        // An empty container is complete at once. Otherwise an object's first key is read here, so
        // that the next round always begins at a value.
        if (*p_ != (c == '{' ? '}' : ']')) {
          if (c == '{' && !key()) return std::nullopt;
          continue;  // the container's first value
        }
        ++p_;
        value = pop();
      } else if (!scalar(value)) {
        return std::nullopt;
      }
      // A complete value: into its container, then past what follows it.
      for (;;) {
        if (frames_.empty()) {
          skip_space();
          // Anything but white space after the document, as in "1 2", is refused.
          if (p_ != end_) return std::nullopt;
          return value;
        }
        add(std::move(value));
        skip_space();
        if (p_ == end_) return std::nullopt;
        const bool object = frames_.back().object;
        if (*p_ == ',') {
          ++p_;
          // A comma demands another member, so {"a":1,} fails here for want of a key, and [1,]
          // fails in the next round, where "]" starts no value.
          if (object && (skip_space(), !key())) return std::nullopt;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return std::nullopt;
        ++p_;
        value = pop();
      }
    }
  }

 private:
  struct Frame {
    explicit Frame(bool is_object) : object(is_object), value(is_object ? Json::object() : Json::array()) {}
    bool object;
    Json value;
    std::string key;
    // Objects with many members find a repeated key through this index, built once they grow.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> places;
  };
  // An object is searched member by member until it holds 16; the next `add` builds the index.
  static constexpr std::size_t kLinearKeys = 16;

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  Json pop() {
    Json value = std::move(frames_.back().value);
    frames_.pop_back();
    return value;
  }

  // A repeated key keeps its first place and takes the last value, as the library's parser does.
  void add(Json value) {
    auto& frame = frames_.back();
    if (!frame.object) {
      frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return;
    }
    auto& entries = static_cast<Json::object_t::Container&>(frame.value.get_ref<Json::object_t&>());
    if (!frame.places && entries.size() >= kLinearKeys) {
      frame.places = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      // The entries hold no repeated keys at this point, so each gets its own position in the
      // index.
      for (std::size_t i = 0; i < entries.size(); ++i) frame.places->emplace(entries[i].first, i);
    }
    if (frame.places) {
      // The index must copy the key, since the append at the end of the method still has to move
      // it into the entry.
      const auto [place, fresh] = frame.places->try_emplace(frame.key, entries.size());
      if (!fresh) {
        entries[place->second].second = std::move(value);
        return;
      }
    } else {
      for (auto& entry : entries) {
        if (entry.first == frame.key) {
          entry.second = std::move(value);
          return;
        }
      }
    }
    entries.emplace_back(std::move(frame.key), std::move(value));
  }

  // A member's key and the colon after it.
  bool key() {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    // `string` appends, and the last member may have left its key behind (a repeated key) or moved
    // it away, so the buffer has to be emptied first.
    frames_.back().key.clear();
    if (!string(frames_.back().key)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // What follows the word is not checked: in "nullx" the x is refused by `read`, which expects a
  // comma, a closing bracket or the end there.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  bool scalar(Json& value) {
    // `read` has made sure that a character is left.
    switch (*p_) {
      case '"': {
        ++p_;
        std::string text;
        if (!string(text)) return false;
        value = std::move(text);
        return true;
      }
      case 'n':
        return literal("null");  // value is null already
      case 't':
        return literal("true") && (value = true, true);
      case 'f':
        return literal("false") && (value = false, true);
      default:
        // Every other character is tried as a number, which fails at once unless it starts with a
        // minus or a digit.
        return number(value);
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // JSON's number grammar; integers as the library keeps them (negative: signed, else unsigned),
  // everything else as a double. Out of range goes to the library, which reports it.
  bool number(Json& value) {
    // The grammar is checked by hand first because from_chars is looser and would accept leading
    // zeros, for instance. It then only converts the span found here and must use all of it.
    const char* start = p_;
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    if (*p_ == '0') {
      // Nothing more is taken after a leading zero, so "01" reads as 0 and `read` refuses the 1
      // that follows.
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (integer) {
      if (negative) {
        std::int64_t n = 0;
        const auto [ptr, ec] = std::from_chars(start, p_, n);
        if (ec != std::errc() || ptr != p_) return false;
        value = n;
      } else {
        // The largest value taken here is 18446744073709551615; one more is out of range and goes
        // to the library's parser.
        std::uint64_t n = 0;
        const auto [ptr, ec] = std::from_chars(start, p_, n);
        if (ec != std::errc() || ptr != p_) return false;
        value = n;
      }
      return true;
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    // A value such as 1e400 does not fit a double and makes the reader give up.
    if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) return false;
    value = d;
    return true;
  }

  // Past the plain run at p_: printable ASCII other than the quote and the backslash.
  void skip_plain() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // Blocks are read only while 16 bytes remain, so a load never runs past the end of the text.
    while (end_ - p_ >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed: bytes from 0x80 up compare below 0x20 as well.
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                       _mm_cmplt_epi8(bytes, space));
      // Bit i of the mask stands for byte i, so the lowest set bit is the distance to the first
      // byte that stops the run: for abc" it is bit 3, and p_ moves on by 3. The mask must not be
      // zero, as counting its trailing zeros would then be undefined.
      const int mask = _mm_movemask_epi8(stop);
      if (mask) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    // Handles the last bytes, fewer than 16, or the whole run where SSE2 is absent. It must stop
    // at the same bytes as the block loop.
    while (p_ != end_) {
      const auto u = static_cast<unsigned char>(*p_);
      if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') return;
      ++p_;
    }
  }

  static bool continuation(unsigned char u, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return u >= low && u <= high;
  }

  // One well-formed UTF-8 sequence of two to four bytes (RFC 3629), appended as it stands.
  bool multibyte(std::string& out) {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const auto left = end_ - p_;
    std::size_t length = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes. In
    // each branch the length is tested first, so no byte beyond the end is read.
    if (u[0] >= 0xC2 && u[0] <= 0xDF) {
      length = left >= 2 && continuation(u[1]) ? 2 : 0;
    } else if (u[0] >= 0xE0 && u[0] <= 0xEF) {
      // The second byte has a narrower range after two lead bytes: after 0xE0 it starts at 0xA0,
      // ruling out overlong forms, and after 0xED it ends at 0x9F, ruling out surrogates.
      const unsigned char low = u[0] == 0xE0 ? 0xA0 : 0x80, high = u[0] == 0xED ? 0x9F : 0xBF;
      length = left >= 3 && continuation(u[1], low, high) && continuation(u[2]) ? 3 : 0;
    } else if (u[0] >= 0xF0 && u[0] <= 0xF4) {
      // Likewise, 0x90 after 0xF0 rules out overlong forms, and 0x8F after 0xF4 keeps the code
      // point at or below 0x10FFFF.
      const unsigned char low = u[0] == 0xF0 ? 0x90 : 0x80, high = u[0] == 0xF4 ? 0x8F : 0xBF;
      length = left >= 4 && continuation(u[1], low, high) && continuation(u[2]) && continuation(u[3]) ? 4 : 0;
    }
    if (length == 0) return false;
    out.append(p_, length);
    p_ += length;
    return true;
  }

  // Reads exactly four hex digits of either case. A failure may leave p_ among them, which does no
  // harm because the whole fast pass is then abandoned.
  bool hex4(unsigned& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // Writes the shortest form. For 0xE9 the second branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
  // 0xA9.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool escape(std::string& out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned code = 0;
    if (!hex4(code)) return false;
    // A low surrogate may appear only as the second half of a pair, which is read below.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits. For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  // The rest of a string after its opening quote.
  bool string(std::string& out) {
    for (;;) {
      // Each round copies the plain run in one piece, then deals with the single byte that stopped
      // it: the closing quote, an escape, a multibyte sequence or, as a failure, a raw control
      // character.
      const char* run = p_;
      skip_plain();
      out.append(run, p_);
      if (p_ == end_) return false;
      const auto u = static_cast<unsigned char>(*p_);
      if (u == '"') {
        ++p_;
        return true;
      }
      if (u == '\\') {
        ++p_;
        if (!escape(out)) return false;
      } else if (u < 0x20 || !multibyte(out)) {
        return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  std::size_t max_depth_;
  std::vector<Frame> frames_;
};

template <typename Input>
Result<Json> parse(Input first, Input last, std::size_t envelope) {
  JsonBuilder builder(envelope);
  // The builder's message is always set on failure, whether the text was malformed or nested too
  // deeply.
  if (!Json::sax_parse(first, last, &builder)) return fail(std::move(builder.error));
  return std::move(builder.result);
}

}  // namespace

Result<Json> parse_page_json(std::string_view text, std::size_t envelope) {
  if (auto value = FastReader(text, kMaxJsonDepth + envelope).read()) return std::move(*value);
  // The second pass starts again from the first byte, so positions in error messages refer to the
  // whole text.
  return parse(text.begin(), text.end(), envelope);
}

Result<Json> parse_page_json(std::span<const std::uint8_t> bytes, std::size_t envelope) {
  // The bytes are viewed as characters and not copied; invalid UTF-8 is left for the parsers to
  // refuse.
  return parse_page_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         envelope);
}

Result<Json> parse_page_json_slowly(std::string_view text, std::size_t envelope) {
  // Skips FastReader, so the value comes from the library's parser even for text the fast pass
  // would accept.
  return parse(text.begin(), text.end(), envelope);
}

}  // namespace kv::bridge

// WHATWG URL parsing: the basic URL parser's state machine, and the serialiser.
//
// The parser works on UTF-8 bytes. Every state compares only against ASCII, and every
// percent-encode set contains all non-ASCII code points, so encoding byte by byte gives the same
// result as encoding code point by code point. Invalid UTF-8 is replaced by U+FFFD first, as a
// browser's string conversion would, so every byte sequence has a defined result.
#include "formats/url.h"

#include <cstdint>

#include "formats/url_host.h"

namespace kv::formats {
namespace {

using url_detail::EncodeSet;
using url_detail::percent_encode;

constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";

// Lies outside 0..255, so the end of input cannot be confused with a byte of the text, not even
// NUL.
constexpr int kEof = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char lower(int c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
}

// "file" is special but has no default port, so it gets nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The second argument must already be lower-case, as just the first one is folded.
bool equals_lower(std::string_view s, std::string_view lower_text) {
  if (s.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(static_cast<unsigned char>(s[i])) != lower_text[i]) return false;
  return true;
}

// Dot segments count in their percent-encoded spelling too, in either case, so "%2E" cannot slip
// through as an ordinary path segment.
bool single_dot(std::string_view s) {
  return s == "." || equals_lower(s, "%2e");
}
bool double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter pair must be a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Strips leading and trailing C0 controls and spaces, and removes every tab and newline.
std::string prepare_input(std::string_view raw) {
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') out += raw[i];
  return utf8_lossy(out);
}

// Drops the last segment, except that a file path consisting of just a drive letter keeps it, so
// ".." cannot climb above "C:". An empty path stays empty.
void shorten_path(Url& url) {
  if (url.scheme_ == "file" && url.path_.size() == 1 && normalized_windows_drive_letter(url.path_[0])) return;
  if (!url.path_.empty()) url.path_.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// Reads one byte per turn, plus a turn at kEof in which open states finish their work. A state
// that does --p hands the same byte to the next state, because the loop adds 1 again. Errors
// return at once, and base is read but not changed.
Result<Url> Url::parse(std::string_view raw, const Url* base) {
  const std::string in = prepare_input(raw);
  const std::size_t n = in.size();
  Url url;
  State state = State::SchemeStart;
  // Collects the bytes of the part being read. Each state must leave it empty for the next one,
  // except where a drive letter is passed on from FileHost to Path.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // The pointer may step one before the start ("decrease pointer" in the first state), so it is
  // signed; every state reads through c() and remaining().
  std::ptrdiff_t p = 0;
  auto c_at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && static_cast<std::size_t>(i) < n) ? static_cast<unsigned char>(in[i]) : kEof;
  };
  // The text after the current byte; empty at or past the end.
  auto remaining = [&]() -> std::string_view {
    std::size_t from = static_cast<std::size_t>(p + 1);
    return from <= n ? std::string_view(in).substr(from) : std::string_view();
  };
  auto rest_from_pointer = [&]() -> std::string_view {
    return static_cast<std::size_t>(p) <= n ? std::string_view(in).substr(static_cast<std::size_t>(p))
                                            : std::string_view();
  };
  // Reads the scheme at the time of the call, so the answer becomes meaningful once scheme_ has
  // been set.
  auto special = [&]() { return special_scheme(url.scheme_); };
  // The base's credentials, host and port (a relative reference without an authority of its own).
  auto copy_authority = [&] {
    url.username_ = base->username_;
    url.password_ = base->password_;
    url.host_ = base->host_;
    url.port_ = base->port_;
  };

  for (;; ++p) {
    const int c = c_at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = State::Scheme;
        } else {
          // For a first byte that is no letter, p becomes -1 and the loop brings it back to 0.
          // Empty input takes this path too, and with a base it resolves to that base without its
          // fragment.
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          // The explicit clear() matters, as a moved-from string has an unspecified value and the
          // buffer is used again.
          url.scheme_ = std::move(buffer);
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special() && base && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining()[0] == '/') {
            state = State::PathOrAuthority;
            // Skips the slash just seen, so PathOrAuthority looks at the byte after it: a second
            // slash starts an authority, anything else a path.
            ++p;
          } else {
            url.opaque_path_ = true;
            // An opaque path is kept as a single string in path_[0], which the OpaquePath state
            // appends to, so the element must exist first.
            url.path_.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          // What looked like a scheme had no colon, as in "foo/bar". Starts over from the first
          // byte, since the text is a relative reference.
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        // This check is what lets the relative states dereference base freely; the other way into
        // them already requires a base.
        if (!base) return fail(kNoBase);
        // Against an opaque base such as "mailto:a", a reference can do no more than replace the
        // fragment.
        if (base->opaque_path_ && c != '#') return fail(kOpaqueBase);
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::Fragment;
        } else {
          state = base->scheme_ != "file" ? State::Relative : State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().substr(0, 1) == "/") {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Starts from the base and removes what the reference overrides. With base path "/a/b"
          // and query "q", "" keeps both, "?r" keeps the path, "#f" keeps both, and "d" drops the
          // query and the last segment, giving "/a/d".
          copy_authority();
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // Two slashes bring a new authority; a single one keeps the base's authority but starts
        // with an empty path.
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining().substr(0, 1) == "/") {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An "@" seen earlier was part of the credentials after all, so it is put back in
          // encoded form. The last "@" before the host is the one that separates.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon splits user name from password and is dropped. The flag outlives the
            // buffer, so later colons, even after another "@", belong to the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(std::string_view(&b, 1), EncodeSet::Userinfo,
                           password_token_seen ? url.password_ : url.username_);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside "[...]" belong to an IPv6 address, so in "[::1]:80" just the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          auto host = url_detail::parse_host(buffer, !special());
          if (!host) return Error{host.error()};
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The delimiter is left for PathStart, which has to tell "/", "?" and "#" apart.
          --p;
          if (special() && buffer.empty()) return fail(kEmptyHost);
          auto host = url_detail::parse_host(buffer, !special());
          if (!host) return Error{host.error()};
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // No digits after the colon is allowed and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so the value cannot overflow 32 bits however long the
              // digits run; leading zeros do no harm, and "0080" is 80.
              if (port > 65535) return fail(kInvalidPort);
            }
            if (default_port(url.scheme_) == port)
              url.port_.reset();
            else
              url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;

      case State::File:
        url.scheme_ = "file";
        url.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A reference that starts with a drive letter replaces the whole base path; any other
            // one replaces the last segment.
            if (!starts_with_windows_drive_letter(rest_from_pointer()))
              shorten_path(url);
            else
              url.path_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base->path_.empty() &&
                normalized_windows_drive_letter(base->path_[0]))
              url.path_.push_back(base->path_[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter stays in the buffer and becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_ = std::string();
            state = State::PathStart;
          } else {
            auto host = url_detail::parse_host(buffer, !special());
            if (!host) return Error{host.error()};
            url.host_ = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // A dot segment at the end still leaves a trailing slash, hence the empty segment when
          // no slash follows: "/a/.." gives "/" and "/a/." gives "/a/". With a slash, the next
          // segment supplies it.
          if (double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            // Normalises "C|" to "C:", for the first segment of a file path only, so that
            // shorten_path() recognises the drive.
            if (url.scheme_ == "file" && url.path_.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          char b = static_cast<char>(c);
          percent_encode(std::string_view(&b, 1), EncodeSet::Path, buffer);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded so that it survives the
          // serialiser's round trip (a trailing space would be trimmed on re-parse).
          auto rest = remaining();
          url.path_[0] += (!rest.empty() && (rest[0] == '?' || rest[0] == '#')) ? "%20" : " ";
        } else if (c != kEof) {
          char b = static_cast<char>(c);
          percent_encode(std::string_view(&b, 1), EncodeSet::C0Control, url.path_[0]);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is encoded in one go at its end, with a set that depends on the scheme.
          // Every transition into this state assigns query_ first, so the dereference holds.
          percent_encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query, *url.query_);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          char b = static_cast<char>(c);
          // Appends directly, with no buffer to flush at the end; fragment_ was set on entry to
          // this state.
          percent_encode(std::string_view(&b, 1), EncodeSet::Fragment, *url.fragment_);
        }
        break;
    }
    // Tested after the switch, so the state active at the end gets its turn with kEof. If that
    // state steps back, p falls below n and the next state gets a kEof turn as well.
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from re-parsing with a host.
    out += "/.";
  }
  out += pathname();
  // A present but empty query or fragment keeps its "?" or "#" here, whereas search() and hash()
  // return an empty string for it.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
    return scheme_ + "://" + host();
  return "null";
}

std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string Url::scheme() const {
  return scheme_;
}
std::string Url::username() const {
  return username_;
}
std::string Url::password() const {
  return password_;
}
// Adds the port if one is stored; parse() has already dropped default ports.
std::string Url::host() const {
  if (!host_) return "";
  return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}
std::string Url::hostname() const {
  return host_.value_or("");
}
std::string Url::port() const {
  return port_ ? std::to_string(*port_) : "";
}
// Each segment brings its own leading slash, so {"a", ""} reads "/a/" and an empty list reads as
// an empty string.
std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? "" : path_[0];
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}
std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : "";
}
std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : "";
}
bool Url::is_special() const {
  return special_scheme(scheme_);
}

}  // namespace kv::formats

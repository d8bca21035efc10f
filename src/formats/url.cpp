// Placeholder until the full parser lands: scheme and the rest.
#include "formats/url.h"

namespace kv::formats {

Result<Url> Url::parse(std::string_view input, const Url*) {
  auto colon = input.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("relative URL without a base");
  Url u;
  for (char c : input.substr(0, colon)) u.scheme_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  u.opaque_path_ = true;
  u.path_.emplace_back(input.substr(colon + 1));
  return u;
}

std::string Url::href() const { return scheme_ + ":" + (path_.empty() ? "" : path_[0]); }
std::string Url::origin() const { return "null"; }
std::string Url::protocol() const { return scheme_ + ":"; }
std::string Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
std::string Url::host() const { return host_.value_or(""); }
std::string Url::hostname() const { return host_.value_or(""); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }
std::string Url::pathname() const { return path_.empty() ? "" : path_[0]; }
std::string Url::search() const { return query_ ? "?" + *query_ : ""; }
std::string Url::hash() const { return fragment_ ? "#" + *fragment_ : ""; }
bool Url::is_special() const { return false; }

Result<std::string> domain_to_ascii(std::string_view domain, bool) { return std::string(domain); }

}  // namespace kv::formats

/*
 * Decides whether a page may invoke a command by matching its origin and labels against tables of
 * grants. The caller's URL is first classified as a local or remote origin. The check then lets
 * unchecked keys through, and for checked ones collects the grants whose context fits the origin
 * and whose globs fit the window or webview label. Apart from the two tables, which are read under
 * a mutex, the functions here keep no state.
 */
#include "config/acl/access.h"

#include <initializer_list>

#include "config/names.h"
#include "formats/url.h"

namespace kv::bridge {

namespace {

constexpr std::string_view kLocalhost = "localhost";

// Length of the bracket expression at pattern[at] ('['), or 0 when it is unclosed and so literal.
// `matched` tells whether `ch` belongs to the class.
std::size_t bracket(std::string_view pattern, std::size_t at, unsigned char ch, bool& matched) {
  std::size_t i = at + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;  // a ']' right after the opening is a member, not the end
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    const auto lo = static_cast<unsigned char>(pattern[i]);
    auto hi = lo;
    // A range needs a character after the hyphen that is not the closing bracket, so in "[a-]"
    // both 'a' and '-' are plain members.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = static_cast<unsigned char>(pattern[i + 2]);
      i += 2;
    }
    // The scan goes on after a hit because the caller needs the length of the whole class: for
    // "[a-c]x" at position 0 the result is 5, whichever character is tested.
    if (lo <= ch && ch <= hi) found = true;
    ++i;
  }
  if (i >= pattern.size()) return 0;
  matched = found != negate;
  return i + 1 - at;
}

// Pattern length consumed when the single-character token at pattern[at] matches `ch`, else 0.
std::size_t match_token(std::string_view pattern, std::size_t at, char ch) {
  const char token = pattern[at];
  if (token == '?') return 1;
  if (token == '[') {
    bool matched = false;
    const std::size_t length = bracket(pattern, at, static_cast<unsigned char>(ch), matched);
    if (length != 0) return matched ? length : 0;
    return ch == '[' ? 1 : 0;
  }
  if (token == '\\' && at + 1 < pattern.size()) return pattern[at + 1] == ch ? 2 : 0;
  return token == ch ? 1 : 0;
}

// The kinds must agree before any URL is looked at, so a local grant never covers a remote page.
bool context_matches(const GrantContext& context, const Origin& origin) {
  if (context.kind != origin.kind) return false;
  return context.kind == ContextKind::kLocal || url_pattern_matches(context.url_pattern, origin.url);
}

// An empty pattern list matches no label, so it grants nothing by itself.
bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (label_matches(pattern, label)) return true;
  }
  return false;
}

}  // namespace

// Greedy scan with one point of return. For "*ab" against "aab" the star first takes nothing and
// 'a' matches, but 'b' fails on the second 'a'; the star then takes one character and "ab" matches
// the rest. Returning to the latest star is enough, since letting an earlier one take more would
// only leave less of the label for the same remaining tokens.
bool label_matches(std::string_view pattern, std::string_view label) {
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star_p = std::string_view::npos;  // pattern position after the last '*'
  std::size_t star_s = 0;                       // label position that '*' currently ends at
  while (s < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_s = s;
      continue;
    }
    if (p < pattern.size()) {
      if (const std::size_t length = match_token(pattern, p, label[s]); length != 0) {
        p += length;
        ++s;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;  // let the last '*' swallow one more character
    s = ++star_s;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Origin classify_origin(std::string_view caller_url) {
  return classify_origin(caller_url, kPlatformSchemeStyle);
}

Origin classify_origin(std::string_view caller_url, SchemeStyle style) {
  auto url = formats::Url::parse(caller_url);
  if (!url) return Origin::remote(std::string(caller_url));
  const std::string scheme = url->scheme();
  const std::string host = url->hostname();
  for (std::string_view registered : {std::string_view(kAssetScheme), std::string_view(kIpcScheme)}) {
    // In the subdomain form the exact length is tested before the dot is indexed, which keeps the
    // index in range and rules out further host labels: for a scheme "app" the host must have 3 +
    // 1 + 9 = 13 characters.
    if (style == SchemeStyle::kSchemeLocalhost) {
      // Only the custom scheme itself: http(s)://app.localhost would be a real network request here.
      if (scheme == registered && host == kLocalhost) return Origin::local();
    } else if ((scheme == "http" || scheme == "https") &&
               host.size() == registered.size() + 1 + kLocalhost.size() && host.starts_with(registered) &&
               host[registered.size()] == '.' && host.ends_with(kLocalhost)) {
      return Origin::local();
    }
  }
  return Origin::remote(std::string(caller_url));
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto want = formats::Url::parse(pattern);
  auto have = formats::Url::parse(url);
  if (!want || !have) return false;
  const std::string path = want->pathname();
  // Credentials, a query or a fragment make the pattern more than an origin, and it is then
  // compared as a whole URL.
  const bool origin_only = !want->hostname().empty() && want->username().empty() &&
                           want->password().empty() && want->search().empty() && want->hash().empty() &&
                           (path.empty() || path == "/" || path == "/*");
  if (origin_only) {
    return want->scheme() == have->scheme() && want->hostname() == have->hostname() &&
           want->port() == have->port();
  }
  return want->href() == have->href();
}

bool is_checked_command(std::string_view key) {
  if (key == kChannelFetchCommand) return false;
  return key.starts_with(kPluginPrefix);
}

std::string acl_refusal_message(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

AccessControl::AccessControl(AccessTable allowed, AccessTable denied)
    : allowed_(std::move(allowed)), denied_(std::move(denied)) {}

std::optional<std::vector<CommandGrant>> AccessControl::resolve(std::string_view key,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const Origin& origin) const {
  std::lock_guard lock(mutex_);
  // A denied key is refused for every origin and label: the context and labels stored with the
  // denial are not consulted.
  if (denied_.contains(key)) return std::nullopt;
  const auto entry = allowed_.find(key);
  if (entry == allowed_.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& grant : entry->second) {
    if (!context_matches(grant.context, origin)) continue;
    // Either label is enough. The grant is copied, so the result does not depend on the table once
    // the lock is released.
    if (any_label_matches(grant.webviews, webview_label) || any_label_matches(grant.windows, window_label)) {
      kept.push_back(grant);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

Result<std::vector<CommandGrant>> AccessControl::check(std::string_view key, std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const Origin& origin) const {
  // Success with an empty list means that the key was not checked. A checked key that passes
  // carries at least one grant, because resolve returns nothing rather than an empty list.
  if (!is_checked_command(key)) return std::vector<CommandGrant>{};
  auto grants = resolve(key, window_label, webview_label, origin);
  if (!grants) return fail(acl_refusal_message(key));
  return std::move(*grants);
}

}  // namespace kv::bridge

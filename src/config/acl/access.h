// Access control for page commands: which page (origin, window, webview) may invoke which command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::bridge {

enum class ContextKind { kLocal, kRemote };

// Which pages a grant is for: the program's own local pages, or remote pages whose URL a pattern
// accepts.
struct GrantContext {
  ContextKind kind = ContextKind::kLocal;
  std::string url_pattern;  // remote only

  static GrantContext local() { return {}; }
  static GrantContext remote(std::string pattern) { return {ContextKind::kRemote, std::move(pattern)}; }
  bool operator==(const GrantContext&) const = default;
};

struct CommandGrant {
  GrantContext context;
  std::vector<std::string> windows;   // window-label globs
  std::vector<std::string> webviews;  // webview-label globs
  std::optional<std::uint64_t> scope_id;

  bool operator==(const CommandGrant&) const = default;
};

// Full command key ("plugin:window|title") to its non-empty list of grants, ordered by key.
using AccessTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The invoking page as the access check sees it.
struct Origin {
  ContextKind kind = ContextKind::kRemote;
  std::string url;  // the caller URL; kept for remote pages, whose grants match on it

  static Origin local() { return {ContextKind::kLocal, {}}; }
  static Origin remote(std::string url) { return {ContextKind::kRemote, std::move(url)}; }
  bool is_local() const { return kind == ContextKind::kLocal; }
};

// How custom schemes appear to pages: WebKitGTK serves them as <scheme>://localhost, WebView2 as
// http(s)://<scheme>.localhost.
enum class SchemeStyle { kSchemeLocalhost, kHttpSubdomain };

#ifdef _WIN32
inline constexpr SchemeStyle kPlatformSchemeStyle = SchemeStyle::kHttpSubdomain;
#else
inline constexpr SchemeStyle kPlatformSchemeStyle = SchemeStyle::kSchemeLocalhost;
#endif

// Local when the caller is the local content origin or the IPC origin in this platform's form;
// everything else, unparseable text included, is remote.
Origin classify_origin(std::string_view caller_url);
Origin classify_origin(std::string_view caller_url, SchemeStyle style);

// Glob match of a window or webview label: `*` any run, `?` one character, `[...]` a class
// (ranges, leading `!` or `^` negates; an unclosed `[` is literal), `\` escapes the next character.
bool label_matches(std::string_view pattern, std::string_view label);

// A remote grant's URL pattern. Deliberately narrow, since no compiled grant is remote: a pattern
// that is an origin ("https://host[:port]", optionally with path "/" or "/*") accepts every page of
// exactly that origin; any other pattern accepts only the identical URL. Unparseable text matches
// nothing.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// Whether the access check applies to a command key: never to the channel-fetch command, always to
// module commands ("plugin:"), never to application commands (there is no manifest for them).
bool is_checked_command(std::string_view key);

// "Command {key} not allowed by ACL".
std::string acl_refusal_message(std::string_view key);

// The allowed and denied tables behind one lock, held for one resolution. Read-only after
// construction: the program adds no grants while it runs.
class AccessControl {
 public:
  AccessControl(AccessTable allowed, AccessTable denied);

  // The grants of `key` that match the origin and the labels, in table order; nothing when the key
  // is denied, absent, or no grant matches.
  std::optional<std::vector<CommandGrant>> resolve(std::string_view key, std::string_view window_label,
                                                   std::string_view webview_label,
                                                   const Origin& origin) const;

  // The dispatcher's check. Unchecked commands pass with no grants; a checked command that resolves
  // to nothing fails with the refusal message; otherwise the matching grants go to the handler.
  Result<std::vector<CommandGrant>> check(std::string_view key, std::string_view window_label,
                                          std::string_view webview_label, const Origin& origin) const;

 private:
  mutable std::mutex mutex_;
  AccessTable allowed_;
  AccessTable denied_;
};

}  // namespace kv::bridge

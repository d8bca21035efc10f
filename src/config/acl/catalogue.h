// The permission catalogue the access table is resolved from, and that resolution.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/acl/access.h"

namespace kv::bridge {

// One permission: the commands (names within its module) it allows or denies.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named list of permission references. A reference is an identifier of the same module
// ("allow-notify", or another set's name) or a qualified one, "<module>:<identifier>"
// ("core:path:default"). Listing a permission twice grants it twice: grants are not merged.
using PermissionSet = std::vector<std::string>;

struct PermissionModule {
  std::string key_module;  // module name inside command keys: "window" for "core:window"
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;  // "default" in every module
};

struct PermissionCatalogue {
  std::map<std::string, PermissionModule, std::less<>> modules;  // "core", "core:app", ..., "updater"

  std::size_t permission_count() const;
};

inline constexpr std::string_view kDefaultSet = "default";

// The compiled-in catalogue: 13 modules, an "allow-" and a "deny-" permission per command.
PermissionCatalogue make_permission_catalogue();

// Grants to resolve: a set of permission references for one context and set of labels.
struct AccessRule {
  GrantContext context;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // qualified references
};

struct ResolvedAccess {
  AccessTable allowed;
  AccessTable denied;
};

// Every permission reached from a rule adds one grant (the rule's context and labels) per allowed
// command to the allowed table and per denied command to the denied table. Fails on an unknown
// reference or a set that includes itself.
Result<ResolvedAccess> resolve_access(const PermissionCatalogue& catalogue,
                                      const std::vector<AccessRule>& rules);

// What the program is built with: the default sets of "core", "deep-link", "notification" and
// "updater" for local pages in the window "main".
std::vector<AccessRule> compiled_access_rules();

}  // namespace kv::bridge

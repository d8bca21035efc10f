// Access control: the compiled table, the catalogue it is resolved from, origin classification,
// label globs and the dispatcher's check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "config/acl/access.h"
#include "config/acl/catalogue.h"
#include "config/context.h"
#include "config/names.h"
#include "kestravo/build_config.h"

namespace kv::bridge {
namespace {

using ::testing::ElementsAre;

// The granted commands, module by module, as the product grants them.
std::set<std::string> expected_keys() {
  // The list is spelled out by hand and not read from the catalogue, so a command added to or
  // dropped from the compiled table shows up as a set difference. A change to the product's grants
  // has to be repeated here. The module names are those used in command keys, such as "window",
  // without the "core:" that the catalogue puts in front.
  const std::vector<std::pair<std::string, std::vector<std::string>>> modules = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  std::set<std::string> keys;
  for (const auto& [module, commands] : modules) {
    // Builds the key form that the access tables use: module "window" and command "title" give
    // "plugin:window|title".
    for (const auto& command : commands) keys.insert("plugin:" + module + "|" + command);
  }
  // This constant is already a complete key, so it goes in as it stands, with no module prefix
  // added.
  keys.insert(kPlatformVersionCommand);
  return keys;
}

// The grant every entry of the compiled table is expected to hold: local pages, window label
// "main", no webview patterns. With the webview list empty, the window label alone decides a
// match.
const CommandGrant kMainLocal{GrantContext::local(), {"main"}, {}, std::nullopt};

// Builds the application context once for the whole suite and shares it between the tests. They
// reach it through a const reference, so no test can change what a later one sees and their order
// doesn't matter.
class CompiledAccess : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the pointer is set by the
  // time any test body calls context() or control().
  static void SetUpTestSuite() { context_ = new AppContext(make_app_context().value()); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static const AppContext& context() { return *context_; }
  // Each test gets its own AccessControl over the same two compiled tables, with the denied table
  // as the second argument.
  static AccessControl control() { return AccessControl(context_->access_table, context_->denied_table); }

 private:
  static inline AppContext* context_ = nullptr;
};

// Compares the compiled table with the written list in both directions, so a surplus key fails as
// surely as a lost one. It then checks what each key grants and to whom.
TEST_F(CompiledAccess, TableHoldsExactlyTheGrantedKeysForLocalMainWindow) {
  const auto& table = context().access_table;
  std::set<std::string> keys;
  for (const auto& [key, grants] : table) keys.insert(key);
  EXPECT_EQ(keys, expected_keys());
  // The list above holds 108 module commands, and the platform version command makes 109. Adding a
  // grant therefore means changing both the list and this number.
  EXPECT_EQ(table.size(), 109u);

  // These three commands carry the same grant twice. Duplicates are kept in the table and not
  // merged, which the resolution test at the end of the file shows on a small catalogue: a
  // permission reached by two routes yields two grants.
  const std::set<std::string> doubled = {"plugin:notification|is_permission_granted",
                                         "plugin:notification|notify",
                                         "plugin:notification|request_permission"};
  for (const auto& [key, grants] : table) {
    const std::size_t count = doubled.contains(key) ? 2 : 1;
    // Comparing whole vectors checks the number of grants as well as their content: a doubled key
    // must equal {kMainLocal, kMainLocal}, any other key {kMainLocal}.
    EXPECT_EQ(grants, std::vector<CommandGrant>(count, kMainLocal)) << key;
  }
  // With no denied entries, a refusal in the compiled tests comes from a missing key or from a
  // grant that doesn't match, not from an explicit denial.
  EXPECT_TRUE(context().denied_table.empty());
}

// The catalogue lists what could be granted, which is more than the compiled table grants. Each
// command has an allow and a deny permission, so core:window's 152 entries stand for 76 commands,
// of which 26 are granted.
TEST_F(CompiledAccess, CatalogueHasEveryModuleWithAllowAndDenyPerCommand) {
  const auto& catalogue = context().permissions;
  // Every count is even because permissions come in allow and deny pairs. "core" has none of its
  // own: it holds a set that refers to the other core modules.
  const std::map<std::string, std::size_t> counts = {
      {"core", 0},       {"core:app", 28},      {"core:event", 8}, {"core:image", 10},   {"core:menu", 44},
      {"core:path", 16}, {"core:resources", 2}, {"core:tray", 22}, {"core:webview", 36}, {"core:window", 152},
      {"deep-link", 8},  {"notification", 32},  {"updater", 8}};
  std::map<std::string, std::size_t> actual;
  for (const auto& [name, module] : catalogue.modules) {
    actual[name] = module.permissions.size();
    EXPECT_TRUE(module.sets.contains(kDefaultSet)) << name;
    for (const auto& [id, permission] : module.permissions) {
      // One command per permission, named by the identifier with hyphens for underscores.
      const bool allow = id.starts_with("allow-");
      // An identifier without the "allow-" prefix is treated as a denial here, and the comparison
      // at the end of the loop then fails unless it really starts with "deny-".
      const auto& commands = allow ? permission.allow : permission.deny;
      // This has to be an ASSERT, because commands[0] is read below and an empty list would make
      // that read invalid.
      ASSERT_EQ(commands.size(), 1u) << id;
      EXPECT_TRUE((allow ? permission.deny : permission.allow).empty()) << id;
      // Works on a copy, turning the command back into its identifier: "get_by_id" becomes
      // "get-by-id", which must match "allow-get-by-id" or "deny-get-by-id".
      std::string hyphens = commands[0];
      std::replace(hyphens.begin(), hyphens.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphens);
    }
  }
  // Comparing complete maps also catches a module that is missing or one that nobody expected, not
  // just a wrong count.
  EXPECT_EQ(actual, counts);
  EXPECT_EQ(catalogue.permission_count(), 366u);

  // ElementsAre checks the order as well as the members. The entries are qualified with their
  // module, since they point outside "core".
  EXPECT_THAT(catalogue.modules.at("core").sets.at("default"),
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  // The allow permissions looked up here and in core:window exist in the catalogue although their
  // commands aren't in the granted list. Being in the catalogue gives a page no access; a rule has
  // to refer to the permission.
  const auto& app = catalogue.modules.at("core:app").permissions;
  EXPECT_TRUE(app.contains("allow-kestravo-version"));
  EXPECT_TRUE(app.contains("deny-kestravo-version"));
  EXPECT_TRUE(catalogue.modules.at("core:window").permissions.contains("allow-set-title-bar-style"));
  EXPECT_TRUE(catalogue.modules.at("deep-link").permissions.contains("deny-unregister"));
}

// The hosted page is loaded in the very window and webview that the grants name, so the origin is
// the one thing that differs from the local case and the one reason for refusal.
TEST_F(CompiledAccess, HostedPageIsRefusedEveryKey) {
  const auto acl = control();
  const Origin hosted = classify_origin(std::string("https://") + build::kWebHost + "/");
  // Stops the test if the host were classified as local, since all the refusals below would then
  // be testing the wrong kind of page.
  ASSERT_FALSE(hosted.is_local());
  for (const auto& key : expected_keys()) {
    EXPECT_EQ(acl.resolve(key, "main", "main", hosted), std::nullopt) << key;
    // check must agree with resolve: where resolve gives nullopt, check gives an error. The
    // message names the command but not whether the origin, the window or the key was at fault.
    auto checked = acl.check(key, "main", "main", hosted);
    ASSERT_FALSE(checked.ok()) << key;
    EXPECT_EQ(checked.error(), "Command " + key + " not allowed by ACL");
  }
}

TEST_F(CompiledAccess, LocalPageInMainWindowIsAllowedEveryKey) {
  const auto acl = control();
  const Origin loader = classify_origin("app://localhost/index.html", SchemeStyle::kSchemeLocalhost);
  ASSERT_TRUE(loader.is_local());
  for (const auto& key : expected_keys()) {
    auto checked = acl.check(key, "main", "main", loader);
    ASSERT_TRUE(checked.ok()) << checked.error();
    // For a checked command, success comes with the grants that matched, so an empty list here
    // would mean that the command had slipped past the table.
    EXPECT_FALSE(checked->empty()) << key;
  }
  // Both copies of the doubled grant come back from resolve; the lookup doesn't merge them either.
  EXPECT_EQ(acl.resolve("plugin:notification|notify", "main", "main", loader)->size(), 2u);
}

TEST_F(CompiledAccess, LocalPageInAnotherWindowIsRefused) {
  const auto acl = control();
  // The grants carry no webview patterns, so a webview labelled "main" does not help either.
  for (const char* window : {"other", "main2", "Main", "mai", ""}) {
    // Each window label is a near miss of "main": a longer one, a shorter one, another case, and
    // none at all. A match must cover the whole label and respect case.
    for (const auto& key : {"plugin:window|inner_size", "plugin:event|listen", "plugin:updater|check"}) {
      EXPECT_EQ(acl.resolve(key, window, "main", Origin::local()), std::nullopt) << window << " " << key;
    }
  }
}

TEST_F(CompiledAccess, UnknownKeysAreRefusedForEveryPage) {
  const auto acl = control();
  // The keys cover a command without a grant, made-up and malformed names, and the catalogue's own
  // spelling. "plugin:core:window|inner_size" fails although "plugin:window|inner_size" is
  // granted, because command keys leave out "core:".
  for (const char* key :
       {"plugin:window|close", "plugin:menu|nonexistent", "plugin:deep-link|register",
        "plugin:core:window|inner_size", "plugin:window|", "plugin:", "window|inner_size"}) {
    for (const Origin& origin : {Origin::local(), Origin::remote("https://app.kestravo.com")}) {
      EXPECT_EQ(acl.resolve(key, "main", "main", origin), std::nullopt) << key;
    }
  }
  EXPECT_EQ(acl.check("plugin:window|close", "main", "main", Origin::local()).error(),
            "Command plugin:window|close not allowed by ACL");
}

TEST_F(CompiledAccess, OnlyModuleCommandsAreChecked) {
  const auto acl = control();
  const Origin hosted = Origin::remote("https://app.kestravo.com");
  // Neither the labels nor the origin match any grant, yet the fetch command passes. Its list is
  // empty because no table was consulted, so callers must not read an empty list as a refusal.
  auto fetch = acl.check(kChannelFetchCommand, "other", "other", hosted);
  ASSERT_TRUE(fetch.ok());
  EXPECT_TRUE(fetch->empty());
  // Application commands have no manifest to check them against; they reach the (empty) handler.
  EXPECT_TRUE(acl.check("greet", "other", "other", hosted).ok());
  EXPECT_FALSE(is_checked_command(kChannelFetchCommand));
  // The channel exemption covers the fetch command itself and not everything that begins with the
  // same module name. For the rest the "plugin:" prefix decides, whether or not the module exists,
  // and "plugins:" is not that prefix.
  EXPECT_TRUE(is_checked_command("plugin:__KESTRAVO_CHANNEL__|other"));
  EXPECT_TRUE(is_checked_command("plugin:nonexistent|x"));
  EXPECT_FALSE(is_checked_command("plugins:window|title"));
}

// Uses small hand-made tables so that context, window patterns and webview patterns can be varied
// one at a time, which the compiled table with its uniform grants doesn't allow.
TEST(AccessControl, ResolutionOrderContextsAndLabels) {
  const CommandGrant remote{GrantContext::remote("https://app.kestravo.com"), {"main"}, {}, std::nullopt};
  // The window pattern "nowhere" matches none of the labels used below, so this grant can be
  // reached through its webview pattern alone.
  const CommandGrant by_webview{GrantContext::local(), {"nowhere"}, {"side-*"}, 7};
  const CommandGrant by_window{GrantContext::local(), {"tool-[0-9]", "main"}, {}, std::nullopt};
  AccessTable allowed = {{"plugin:a|x", {remote, by_webview, by_window}}, {"plugin:a|denied", {by_window}}};
  // The denial is written for a remote origin, yet the local request below is refused as well. The
  // presence of the key in the denied table is enough; the context of the denial isn't compared.
  AccessTable denied = {{"plugin:a|denied", {remote}}};
  const AccessControl acl(allowed, denied);

  // Denied wins over any grant; the denied table is consulted first.
  EXPECT_EQ(acl.resolve("plugin:a|denied", "main", "main", Origin::local()), std::nullopt);
  // Kept grants come in table order; webview patterns and window patterns are alternatives.
  EXPECT_THAT(acl.resolve("plugin:a|x", "tool-3", "side-panel", Origin::local()).value(),
              ElementsAre(by_webview, by_window));
  // "tool-x" falls outside [0-9], so the window grant drops out, while "side-panel" still matches
  // "side-*" and keeps the other one.
  EXPECT_THAT(acl.resolve("plugin:a|x", "tool-x", "side-panel", Origin::local()).value(),
              ElementsAre(by_webview));
  // "main" is passed as the webview label here, but by_window lists it as a window pattern. The
  // two kinds of pattern are not interchangeable, so nothing matches.
  EXPECT_EQ(acl.resolve("plugin:a|x", "tool-x", "main", Origin::local()), std::nullopt);
  // A local page never gets a remote grant, a remote page never a local one.
  EXPECT_THAT(acl.resolve("plugin:a|x", "main", "main", Origin::remote("https://app.kestravo.com/x")).value(),
              ElementsAre(remote));
  // Both labels match a local grant, but those are out of reach for a remote page, and this host
  // doesn't match the remote grant's pattern.
  EXPECT_EQ(acl.resolve("plugin:a|x", "main", "side-panel", Origin::remote("https://evil.example/")),
            std::nullopt);
}

TEST(AccessControl, RemoteUrlPatterns) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // A pattern with no path, or with just "/", covers every path of the host, while "/page" covers
  // that one path and not "/page/2". Scheme, host and port must agree: host case is ignored and
  // 443 equals the https default. The host is compared as a whole, so a longer name that begins
  // with it fails. Text that isn't a URL doesn't match even itself.
  const Case cases[] = {
      {"https://app.kestravo.com", "https://app.kestravo.com", true},
      {"https://app.kestravo.com", "https://app.kestravo.com/deep/page?q=1#f", true},
      {"https://app.kestravo.com/*", "https://APP.kestravo.com/x", true},
      {"https://app.kestravo.com/", "https://app.kestravo.com:443/", true},
      {"https://app.kestravo.com", "http://app.kestravo.com/", false},
      {"https://app.kestravo.com", "https://app.kestravo.com:8443/", false},
      {"https://app.kestravo.com", "https://app.kestravo.com.evil.net/", false},
      {"https://app.kestravo.com", "https://evil.net/?https://app.kestravo.com", false},
      {"https://app.kestravo.com/page", "https://app.kestravo.com/page", true},
      {"https://app.kestravo.com/page", "https://app.kestravo.com/page/2", false},
      {"https://app.kestravo.com/*", "garbage", false},
      {"garbage", "garbage", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " " << c.url;
}

TEST(AccessControl, LabelGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // The pattern must cover the whole label. "*ab" against "aab" needs backtracking: with the star
  // empty, "b" meets the second "a" and fails, so the star takes one "a" and the rest fits. A "]"
  // placed first in a class and a "-" placed last are literal, and so are an unclosed "[" and a
  // final backslash.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "any/thing", true},
      {"m*", "main", true},
      {"*n", "main", true},
      {"*a*n", "main", true},
      {"m*x", "main", false},
      {"*ab", "aab", true},
      {"a*b*c", "abxbxc", true},
      {"a*b*c", "abxbx", false},
      {"**", "x", true},
      {"?", "a", true},
      {"?", "", false},
      {"ma??", "main", true},
      {"ma?", "main", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[^m]ain", "xain", true},
      {"tool-[0-9]", "tool-7", true},
      {"tool-[0-9]", "tool-a", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\", "a\\", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
}

TEST(OriginClassification, LocalFormsPerPlatformStyle) {
  struct Case {
    const char* url;
    bool linux_local;
    bool windows_local;
  };
  const Case cases[] = {
      {"app://localhost", true, false},
      {"app://localhost/x?y", true, false},
      {"app://localhost:8080/", true, false},
      {"ipc://localhost", true, false},
      {"http://app.localhost", false, true},
      {"https://app.localhost/index.html", false, true},
      {"http://ipc.localhost", false, true},
      {"http://asset.localhost", false, false},
      {"app://app.localhost", false, false},
      {"https://app.kestravo.com", false, false},
      {"http://localhost", false, false},
      {"http://localhost:1430/", false, false},
      {"app://evil.com", false, false},
      {"app://localhost.evil.com/", false, false},
      {"ftp://localhost", false, false},
      {"garbage", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Both styles are passed explicitly, so each platform's rules are tested on whichever platform
    // runs the tests.
    const Origin linux_origin = classify_origin(c.url, SchemeStyle::kSchemeLocalhost);
    const Origin windows_origin = classify_origin(c.url, SchemeStyle::kHttpSubdomain);
    EXPECT_EQ(linux_origin.is_local(), c.linux_local) << c.url;
    EXPECT_EQ(windows_origin.is_local(), c.windows_local) << c.url;
    if (!linux_origin.is_local()) {
      // A remote origin keeps the text it was given, even when that is empty or no URL at all.
      EXPECT_EQ(linux_origin.url, c.url);
    }
  }
  // This platform's own forms of the local and IPC origins are local.
  EXPECT_TRUE(classify_origin(kLocalOrigin).is_local());
  EXPECT_TRUE(classify_origin(kIpcOrigin).is_local());
}

// Follows rules through nested sets into the two tables, then checks that a reference which can't
// be resolved makes the whole call fail and isn't skipped.
TEST(PermissionResolution, DuplicateListingsGrantTwiceAndBadReferencesFail) {
  PermissionCatalogue catalogue;
  auto& module = catalogue.modules["m"];
  // This name, not the catalogue's map key, belongs in the command key. They are equal here, but
  // "core:window" in the real catalogue produces keys that start with "plugin:window|".
  module.key_module = "m";
  module.permissions["allow-a"] = {{"a"}, {}};
  module.permissions["deny-b"] = {{}, {"b"}};
  // "default" reaches allow-a twice, once directly and once through "inner". Names without a
  // prefix are looked up in the same module, and may be permissions or other sets.
  module.sets["default"] = {"allow-a", "inner", "deny-b"};
  module.sets["inner"] = {"allow-a"};
  // The two sets refer to each other, once with the module prefix and once without, so resolution
  // must notice the cycle in either spelling or it wouldn't end.
  module.sets["loop"] = {"allow-a", "m:loop2"};
  module.sets["loop2"] = {"loop"};

  const AccessRule rule{GrantContext::local(), {"w"}, {"v"}, {"m:default"}};
  auto resolved = resolve_access(catalogue, {rule});
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  const CommandGrant grant{GrantContext::local(), {"w"}, {"v"}, std::nullopt};
  // Two routes to allow-a give two equal grants under one key, and deny-b puts one into the denied
  // table. Each carries the rule's context, windows and webviews.
  EXPECT_EQ(resolved->allowed, (AccessTable{{"plugin:m|a", {grant, grant}}}));
  EXPECT_EQ(resolved->denied, (AccessTable{{"plugin:m|b", {grant}}}));

  // In order: a cycle, an unknown name in a known module, an unknown module, and a set name
  // without its module. The last works inside a set but not in a rule, where there is no current
  // module to complete it.
  for (const char* bad : {"m:loop", "m:nothing", "x:default", "default"}) {
    const AccessRule wrong{GrantContext::local(), {"w"}, {}, {bad}};
    EXPECT_FALSE(resolve_access(catalogue, {wrong}).ok()) << bad;
  }
}

}  // namespace
}  // namespace kv::bridge

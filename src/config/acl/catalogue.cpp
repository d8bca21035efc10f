/*
 * Builds the catalogue of permissions from a static command list and expands access rules against
 * it into the allowed and denied tables. Each listed command becomes an allow and a deny
 * permission in its module, and the module's default set refers to the allow ones by identifier.
 * Resolution follows the references of a rule depth first, through nested sets down to single
 * permissions, and appends one grant per command reached. The first reference that cannot be
 * resolved fails the whole resolution, so no partly filled table gets out.
 */
#include "config/acl/catalogue.h"

#include <algorithm>

#include "config/names.h"

namespace kv::bridge {

namespace {

// The command part of the platform-version key, so that its permissions follow the one spelling.
std::string_view platform_version_command() {
  return key_command(kPlatformVersionCommand);
}

// One row of the static command list. A command belongs in either the granted or the
// catalogue-only list to have permissions at all; the head list only adds references and defines
// none.
struct ModuleCommands {
  std::string_view name;                         // catalogue module
  std::string_view key_module;                   // module inside command keys
  std::vector<std::string_view> granted;         // allowed by the module's default set
  std::vector<std::string_view> catalogue_only;  // known, with permissions, but not in the default set
  // Listed at the head of the default set before the module's full list: for notifications, what
  // its page script needs (the permission check and request, and showing). The full list repeats
  // them, and each listing resolves to its own grant.
  std::vector<std::string_view> default_head;
};

// The rows hold views, so the names must be backed by static storage. The catalogue copies them
// into strings of its own, and the list can be dropped once it has been built.
std::vector<ModuleCommands> module_commands() {
  return {
      {"core:app",
       "app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        platform_version_command()},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"},
       {}},
      {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}, {}, {}},
      {"core:image", "image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}, {}},
      {"core:menu",
       "menu",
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
        "text"},
       {},
       {}},
      {"core:path",
       "path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {},
       {}},
      {"core:resources", "resources", {"close"}, {}, {}},
      {"core:tray",
       "tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {},
       {}},
      {"core:webview",
       "webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
        "webview_show"},
       {}},
      {"core:window",
       "window",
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
        "title"},
       {"center",
        "close",
        "create",
        "destroy",
        "hide",
        "maximize",
        "minimize",
        "request_user_attention",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {}},
      {"deep-link", "deep-link", {"get_current"}, {"is_registered", "register", "unregister"}, {}},
      {"notification",
       "notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
       {},
       {"is_permission_granted", "request_permission", "notify"}},
      {"updater", "updater", {"check", "download", "download_and_install", "install"}, {}, {}},
  };
}

// Only permission identifiers are hyphenated: "emit_to" gives "allow-emit-to", while the
// permission itself stores "emit_to", the spelling that command keys use.
std::string with_hyphens(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string allow_id(std::string_view command) {
  return "allow-" + with_hyphens(command);
}
std::string deny_id(std::string_view command) {
  return "deny-" + with_hyphens(command);
}

// Both permissions are made together, so a command that can be allowed can also be denied by name.
// Adding the same command again replaces the pair with equal content.
void add_command(PermissionModule& module, std::string_view command) {
  module.permissions[allow_id(command)] = Permission{{std::string(command)}, {}};
  module.permissions[deny_id(command)] = Permission{{}, {std::string(command)}};
}

// Expands references into grants, collecting them over successive calls to add. After a failed add
// the list of open sets is not unwound and the tables may be partly filled, so the resolver must
// then be dropped, as resolve_access does. The result is moved out, so take is for one use at the
// end.
class Resolver {
 public:
  explicit Resolver(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  // The split is at the last colon, because module names contain colons themselves:
  // "core:path:default" is "default" in module "core:path". Without a colon the current module
  // applies. Rules start with an empty current module, which the built catalogue does not contain,
  // so an unqualified reference in a rule fails there as an unknown module.
  Result<void> add(std::string_view reference, std::string_view current_module, const AccessRule& rule) {
    std::string_view module_name = current_module;
    std::string_view identifier = reference;
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      module_name = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const auto module = catalogue_.modules.find(module_name);
    if (module == catalogue_.modules.end())
      return fail("unknown permission module " + std::string(module_name));
    const std::string qualified = std::string(module_name) + ":" + std::string(identifier);

    // Permissions are looked up before sets, so a permission would hide a set of the same name in
    // its module.
    if (const auto permission = module->second.permissions.find(identifier);
        permission != module->second.permissions.end()) {
      const CommandGrant grant{rule.context, rule.windows, rule.webviews, std::nullopt};
      for (const auto& command : permission->second.allow) {
        // Appending keeps duplicates and their order: a command reached twice has two equal grants
        // under its key.
        out_.allowed[key(module->second, command)].push_back(grant);
      }
      for (const auto& command : permission->second.deny) {
        out_.denied[key(module->second, command)].push_back(grant);
      }
      return {};
    }

    const auto set = module->second.sets.find(identifier);
    if (set == module->second.sets.end()) return fail("unknown permission " + qualified);
    // Only the sets on the current path are compared, by qualified name. A set reached twice
    // through different branches is expanded twice, while one that leads back to itself is refused
    // before the recursion can run without end.
    if (std::find(open_sets_.begin(), open_sets_.end(), qualified) != open_sets_.end()) {
      return fail("permission set " + qualified + " includes itself");
    }
    open_sets_.push_back(qualified);
    for (const auto& entry : set->second) {
      // Entries are resolved relative to the module that owns the set, not the one that referred
      // to it, so "allow-join" inside "core:path:default" is looked up in "core:path".
      if (auto added = add(entry, module_name, rule); !added) return added;
    }
    open_sets_.pop_back();
    return {};
  }

  ResolvedAccess take() { return std::move(out_); }

 private:
  // Uses the short module name: command "title" of "core:window" becomes "plugin:window|title",
  // the form that the access check looks up.
  static std::string key(const PermissionModule& module, std::string_view command) {
    return std::string(kPluginPrefix) + module.key_module + "|" + std::string(command);
  }

  // Held by reference, so the catalogue must outlive the resolver.
  const PermissionCatalogue& catalogue_;
  ResolvedAccess out_;
  std::vector<std::string> open_sets_;
};

}  // namespace

// Counts the allow and deny permissions separately, so a command contributes two; sets are not
// counted.
std::size_t PermissionCatalogue::permission_count() const {
  std::size_t count = 0;
  for (const auto& [name, module] : modules) count += module.permissions.size();
  return count;
}

PermissionCatalogue make_permission_catalogue() {
  PermissionCatalogue catalogue;
  PermissionModule& core = catalogue.modules["core"];
  core.key_module = "core";
  // This module has no permissions of its own. Its default set only points at nine other modules,
  // and must name them in qualified form because they are not part of "core".
  core.sets[std::string(kDefaultSet)] = {
      "core:path:default",      "core:event:default", "core:window:default",
      "core:webview:default",   "core:app:default",   "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default"};

  for (const auto& data : module_commands()) {
    PermissionModule& module = catalogue.modules[std::string(data.name)];
    module.key_module = data.key_module;
    PermissionSet& defaults = module.sets[std::string(kDefaultSet)];
    // For notifications this puts three references ahead of the sixteen of the full list, nineteen
    // in all, so "notify" resolves to two grants. A head command must also appear in one of the
    // other two lists, otherwise its reference would have no permission behind it and resolution
    // would fail.
    for (auto command : data.default_head) defaults.push_back(allow_id(command));
    for (auto command : data.granted) {
      add_command(module, command);
      defaults.push_back(allow_id(command));
    }
    // These get permissions but no place in the default set, so a rule has to name them, for
    // example "core:window:allow-close".
    for (auto command : data.catalogue_only) add_command(module, command);
  }
  return catalogue;
}

Result<ResolvedAccess> resolve_access(const PermissionCatalogue& catalogue,
                                      const std::vector<AccessRule>& rules) {
  Resolver resolver(catalogue);
  for (const auto& rule : rules) {
    for (const auto& reference : rule.permissions) {
      if (auto added = resolver.add(reference, {}, rule); !added) return fail(added.error());
    }
  }
  return resolver.take();
}

// The webview list is empty and matches nothing, so access rests on the window label alone; "main"
// has no wildcard and fits only that exact label. The default sets hold only allow references, so
// resolving these rules against the built catalogue leaves the denied table empty.
std::vector<AccessRule> compiled_access_rules() {
  return {AccessRule{GrantContext::local(),
                     {"main"},
                     {},
                     {"core:default", "deep-link:default", "notification:default", "updater:default"}}};
}

}  // namespace kv::bridge

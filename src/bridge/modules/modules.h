// Factories of the built-in command modules that live in the bridge.
#pragma once

#include <memory>
#include <vector>

#include "common/result.h"
#include "shell/service.h"

namespace kv {
class Shell;
}

namespace kv::bridge {

class Bridge;
// "event": listen, unlisten, emit, emit_to. Owns the shell's events and installs them: the shell's
// emitter, window events for pages, the close hold and the end of a page's listeners.
std::unique_ptr<Module> make_event_module(Shell& shell, Bridge& bridge);

class Events;
// The shell's events (held by its event module), or null when the shell has none.
Events* find_events(const Shell& shell);

// "app": version, name, identifier, bundle_type and the platform version.
std::unique_ptr<Module> make_app_module(Shell& shell);

// "path": base directories and lexical path operations in this build's path style.
std::unique_ptr<Module> make_path_module(Shell& shell);
// "window": window and screen facts, and the maximize toggle of drag regions.
std::unique_ptr<Module> make_window_module(Shell& shell);
// "webview": the webviews and their places in their windows.
std::unique_ptr<Module> make_webview_module(Shell& shell);
// "image": RGBA images in the calling webview's resource table.
std::unique_ptr<Module> make_image_module(Shell& shell);
// "menu": menus and items as resources, shown as menu bars and context menus.
std::unique_ptr<Module> make_menu_module(Shell& shell);

// "resources": `close` of an id in the calling webview's, its window's or the application's table.
std::unique_ptr<Module> make_resources_module(Shell& shell);

// The bridge's own module: answers the channel-fetch command from the bridge's data queue.
std::unique_ptr<Module> make_channel_module(Bridge& bridge);

// The shell's bridge.
Bridge* find_bridge(const Shell& shell);

}  // namespace kv::bridge

namespace kv {

// Built-in modules in registration order: path, event, window, webview, app, resources, image, menu,
// then the bridge's channel module.
Result<std::vector<std::unique_ptr<Module>>> make_builtin_modules(Shell& shell, bridge::Bridge& bridge);

}  // namespace kv

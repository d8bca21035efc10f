// What the GTK backend offers beyond the seam, for end-to-end tests and benchmarks only. No GTK
// types here, so callers need not include GTK headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace kv::platform::gtk {

// Runs `body` as the body of an async function in the page's main frame and awaits its result.
// `done` gets (true, JSON text of the value; "null" for undefined) or (false, error message), on
// the UI thread. Dropped silently when the webview is gone.
void call_async_javascript(Platform& platform, WebviewId webview, const std::string& body,
                           std::function<void(bool ok, std::string result)> done);

// The X11 window id of a window's toplevel (0 when the window is unknown or not on X11).
std::uint64_t x11_window(Platform& platform, WindowId window);

// Whether the engine is loading a page in the webview, a load asked for but not yet started
// included; false for an unknown webview.
bool engine_loading(Platform& platform, WebviewId webview);

// Whether the webview offers the web inspector ("Inspect Element"); false for an unknown webview.
bool developer_extras_enabled(Platform& platform, WebviewId webview);
// Makes the platform send desktop notifications to the message bus at `address` instead of the
// session bus named by the environment.
void use_notification_bus(Platform& platform, const std::string& address);
// Makes the platform read the settings portal on the message bus at `address` instead of the
// session bus; takes effect when the loop starts.
void use_settings_portal_bus(Platform& platform, const std::string& address);

// The centre, in screen pixels, of the shown menu entry of the window's menu bar (or of a submenu
// that is open) whose text is `text`; nothing when no such entry is on screen.
std::optional<std::pair<int, int>> menu_entry_center(Platform& platform, WindowId window,
                                                     const std::string& text);

// Runs `task` on the UI thread once nothing of higher priority is ready there: after every task
// posted before it, and after whatever those posted in turn.
void post_when_quiet(std::function<void()> task);

// How many bytes of IPC and asset request bodies have been taken out of the engine so far (read or
// skipped), process-wide: what shows that a body was left unread.
std::uint64_t scheme_body_bytes_read();

// Runs one iteration of the UI thread's main context (waiting for an event when `block`); true
// when something was dispatched.
bool iterate_main_context(bool block);

}  // namespace kv::platform::gtk

// The one seam between the shell and the operating system: window system, webview engine and OS
// services. Everything above it is portable and is tested against a double of this interface.
//
// Threads: each member says where it may be called. "UI thread" is the thread that calls `run`
// (and created the platform). Callbacks handed to the platform are invoked on the UI thread unless
// stated otherwise.
//
// Ids: a platform never reuses a window or webview id. A member given the id of a
// window or webview that is gone (or never was) does nothing and returns an empty value.
//
// Tasks: a task posted with `post` runs on the UI thread while `run` is running, in posting order.
// A task that has not run when `run` returns, or that is posted after `run` has returned, is dropped
// without running (work from other threads may race the end of the loop and must not assume it).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kv::platform {

using WindowId = std::uint64_t;
using WebviewId = std::uint64_t;

// Physical pixels unless named Logical.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect rect;
  PhysicalRect work_area;  // rect minus panels and taskbars
  double scale_factor = 1.0;
};

enum class Theme { Light, Dark };

// What a window is now, as the window system reports it.
struct WindowState {
  std::string title;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool enabled = true;
  bool always_on_top = false;
};

// Straight (not premultiplied) RGBA, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Frame thickness that the window system adds around the client area, physical pixels.
struct FrameExtents {
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
};

struct WindowOptions {
  std::string label;
  std::string title;
  const RgbaImage* icon = nullptr;  // borrowed for the duration of create_window
  PhysicalSize inner_size;
  std::optional<PhysicalSize> min_inner_size;
  std::optional<PhysicalSize> max_inner_size;
  std::optional<PhysicalPosition> position;  // outer position; unset lets the platform place it
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximized = false;
};

// Native occurrences of a window, reported in the order the window system delivers them.
struct WindowEvent {
  enum class Kind {
    Resized,         // size = new inner size
    Moved,           // position = new outer position
    CloseRequested,  // the platform does not close by itself; the shell decides
    Destroyed,
    Focused,       // focused = gained (true) or lost (false)
    ScaleChanged,  // scale_factor, size = new inner size
    ThemeChanged,  // theme
    DragEnter,     // paths, drag_position
    DragOver,      // drag_position
    DragDrop,      // paths, drag_position
    DragLeave,
  };
  WindowEvent() = default;
  explicit WindowEvent(Kind k) : kind(k) {}

  Kind kind = Kind::Resized;
  PhysicalSize size;
  PhysicalPosition position;
  bool focused = false;
  double scale_factor = 1.0;
  Theme theme = Theme::Light;
  std::vector<std::string> paths;  // absolute file paths
  double drag_x = 0, drag_y = 0;   // relative to the webview's client area
};
using WindowEventHandler = std::function<void(WindowId, const WindowEvent&)>;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The body of a scheme request, left where the engine holds it until a handler asks: a request
// that is refused unread costs no copy. Bodies can be many MiB, so both members block while they
// read and belong off the UI thread. A body is used once: one call of one member, from any thread;
// it may be destroyed on any thread.
class SchemeBody {
 public:
  virtual ~SchemeBody() = default;
  // The whole body when it is at most `limit` bytes, nothing when it is longer (then no more than
  // `limit` + 1 bytes were read, and none are kept), or the engine's message when it cannot be
  // read. A body whose length is known up front is read into one allocation of that length.
  virtual Result<std::optional<std::vector<std::uint8_t>>> read(std::size_t limit) = 0;
  // The body's length when it is at most `limit`, else a number above `limit`; reads no further
  // than that and keeps nothing.
  virtual std::size_t length_up_to(std::size_t limit) = 0;
};

// A body that is already in memory.
class BytesBody final : public SchemeBody {
 public:
  explicit BytesBody(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Result<std::optional<std::vector<std::uint8_t>>> read(std::size_t limit) override {
    if (bytes_.size() > limit) return std::optional<std::vector<std::uint8_t>>();
    return std::optional(std::move(bytes_));
  }
  std::size_t length_up_to(std::size_t limit) override { return std::min(bytes_.size(), limit + 1); }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct SchemeRequest {
  std::string method;
  std::string url;
  Headers headers;                   // names as sent; compare without regard to case
  std::shared_ptr<SchemeBody> body;  // null: the request has none
};

struct SchemeResponse {
  std::uint16_t status = 200;
  Headers headers;
  std::vector<std::uint8_t> body;
};

// Answers one scheme request. Callable from any thread, at most once; dropping it without a call
// leaves the request pending until the webview goes away.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(WebviewId, SchemeRequest, SchemeResponder)>;

struct DocumentScript {
  DocumentScript() = default;
  DocumentScript(std::string source_text, bool main_frame, std::string world_name = {})
      : source(std::move(source_text)), main_frame_only(main_frame), world(std::move(world_name)) {}

  std::string source;
  bool main_frame_only = true;  // sub-frames (possibly of other origins) do not receive it
  // Empty: the page's own script world. Otherwise an isolated world of that name, which shares the
  // document with the page but none of its script objects. WebView2 has no such worlds: there
  // every script runs in the page's own world, so a script must hold its own against page code.
  std::string world;
};

struct PageLoad {
  // Committed: the new page replaced the old one (a navigation that ends in a download or an
  // error page never commits, and the old page stays).
  enum class Stage { Started, Committed, Finished };
  Stage stage;
  std::string url;
};

// The engine's script message handler that pages post through
// (window.webkit.messageHandlers.<name>.postMessage on WebKitGTK; WebView2 has one port,
// window.chrome.webview.postMessage, and no names).
inline constexpr const char* kMessageHandler = "ipc";
// Why a top-level navigation failed. Navigations that were cancelled or replaced by another are
// not failures.
struct LoadFailure {
  enum class Reason {
    NameNotResolved,  // the host name could not be resolved, or no network at all
    NotAnswering,     // connection refused, reset or timed out
    Certificate,      // TLS: untrusted or invalid certificate, failed handshake
    ServerError,      // the server answered with a 5xx status (its page has loaded)
  };
  Reason reason = Reason::NotAnswering;
  std::string url;
  int status = 0;  // the HTTP status of a ServerError
};

struct WebviewOptions {
  std::string label;
  std::string url;  // first navigation
  std::filesystem::path data_directory;
  std::filesystem::path cache_directory;
  std::filesystem::path download_directory;
  std::vector<DocumentScript> document_scripts;  // attached before the first navigation, in order
  // Scheme name -> handler. Registered as secure and CORS-enabled (never local); requests arrive
  // on the UI thread. A scheme named s serves the origin s://localhost on Linux.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  // A message the page posted; page_url is the URL of the page that posted it. On Linux a page
  // posts with window.webkit.messageHandlers.ipc.postMessage(text) (non-string values arrive as
  // JSON text). WebKitGTK does not say which frame posted and the handler exists in every frame,
  // so there page_url is the top-level page's URL even when a sub-frame posted. On Windows a page
  // posts with window.chrome.webview.postMessage(text); only the top-level document's messages
  // arrive, and page_url is its URL.
  std::function<void(WebviewId, std::string message, std::string page_url)> on_message;
  // The script world in which the message handler exists (see DocumentScript::world); empty: the
  // page's own world. In any other world page code and frames cannot post at all. WebView2 ignores
  // it: its port is always in the page's own world.
  std::string message_world;
  std::function<void(WebviewId, const PageLoad&)> on_page_load;
  // A failed top-level navigation, reported before the finish of that load. When set, the
  // engine's own error page is not shown; `show_failed_load` shows the shell's.
  std::function<void(WebviewId, const LoadFailure&)> on_load_failed;
  // Close requested by the page itself (window.close()).
  std::function<void(WebviewId)> on_page_close;
  std::optional<std::string> user_agent;
  // The engine's browser-process arguments as one string (WebView2's additional browser
  // arguments, the proxy among them); WebKitGTK has no browser process to hand them to.
  std::string browser_arguments;
  bool devtools = false;
  bool zoom_hotkeys = false;
  bool autoplay = true;
  bool javascript = true;
  bool incognito = false;
  bool drag_drop = true;
};

// A desktop notification in the forms the builds' notification servers take: freedesktop
// notifications on Linux, whose texts are final, the body already escaped for the server's markup;
// a WinRT toast on Windows, a finished toast document and the application user model ID that it is
// shown under (left empty on Linux).
struct Notification {
  std::string app_name;       // the product name
  std::string desktop_entry;  // the installed desktop entry's name without ".desktop"
  std::string title;
  std::string body_markup;
  std::optional<std::filesystem::path> icon;  // absolute
  std::optional<std::string> sound_name;      // a sound-naming name; unset: the server's default
  bool silent = false;                        // no sound at all
  std::string toast_xml;
  std::string app_user_model_id;
};

// Executable: the user's folder of executables (none on Windows). ProgramDirectory: the folder that
// holds the running program. On Windows, Config is the roaming application-data folder and
// LocalData the local one.
enum class KnownFolder {
  LocalData,
  Cache,
  Downloads,
  Home,
  Config,
  Desktop,
  Documents,
  Pictures,
  Music,
  Videos,
  Public,
  Templates,
  Runtime,
  Executable,
  ProgramDirectory
};

// One entry of a menu as the window system shows it. The shell hands over the whole menu again
// whenever the page changes it.
struct MenuEntry {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::uint64_t key = 0;  // handed back when the user activates the entry
  std::string text;
  bool enabled = true;
  bool checked = false;
  // "CmdOrCtrl+Shift+S" style: modifiers and a key joined with "+"; empty for none. One that the
  // window system cannot read is left out.
  std::string accelerator;
  std::optional<RgbaImage> icon;
  std::vector<MenuEntry> children;  // of a submenu
};
// Called on the UI thread with the key of the entry the user activated.
using MenuActivation = std::function<void(std::uint64_t key)>;

// What the about entry of a menu shows.
struct AboutInfo {
  std::string name, version, comments, copyright, license, website, website_label;
  std::vector<std::string> authors;
  std::optional<RgbaImage> icon;
};

// Editing commands that a menu entry sends to a webview.
enum class EditCommand { Copy, Cut, Paste, SelectAll, Undo, Redo };

struct ErrorDialog {
  std::string title;
  std::string text;  // may contain one link, given again below
  std::optional<std::string> link;
};

// The outcome of a script evaluation: ok, or the engine's message (the script threw or did not
// parse, or the webview went away first). Called once, on the UI thread.
using ScriptCompletion = std::function<void(Result<void>)>;

// Scripts as one: each in a block of its own, so that one that throws does not keep the later ones
// from running (a line break before the closing brace ends a comment the script may end with).
inline std::string joined_scripts(std::span<const std::string> scripts) {
  constexpr std::string_view open = "try {\n";
  constexpr std::string_view close = "\n} catch (_) {}\n";
  std::size_t length = 0;
  for (const auto& script : scripts) length += open.size() + script.size() + close.size();
  std::string out;
  out.reserve(length);
  for (const auto& script : scripts) out.append(open).append(script).append(close);
  return out;
}

class Platform {
 public:
  virtual ~Platform() = default;  // UI thread; destroys what is left, webviews before their windows

  // Event loop.
  // UI thread, at most once per platform. Runs the loop until `quit`: `on_ready` is queued as a
  // task behind what was posted before, and never runs when `quit` came first. Returns the exit
  // code of the first `quit`.
  virtual int run(std::function<void()> on_ready) = 0;
  // Any thread. Queues `task` for the UI thread (see Tasks above).
  virtual void post(std::function<void()> task) = 0;
  // Any thread. Ends the loop; the first exit code wins, later calls do nothing.
  virtual void quit(int exit_code) = 0;

  // Windows. UI thread.
  virtual Result<WindowId> create_window(const WindowOptions& options, WindowEventHandler on_event) = 0;
  // UI thread. Destroys the window's webview with it, then reports Destroyed to the window's handler.
  virtual void destroy_window(WindowId window) = 0;
  virtual PhysicalSize inner_size(WindowId window) = 0;                  // UI thread
  virtual PhysicalSize outer_size(WindowId window) = 0;                  // UI thread
  virtual PhysicalPosition inner_position(WindowId window) = 0;          // UI thread
  virtual PhysicalPosition outer_position(WindowId window) = 0;          // UI thread
  virtual double scale_factor(WindowId window) = 0;                      // UI thread; 1 for an unknown id
  virtual std::optional<Monitor> current_monitor(WindowId window) = 0;   // UI thread
  virtual std::optional<WindowState> window_state(WindowId window) = 0;  // UI thread
  // UI thread. Asks the window system to maximize or restore; the change may land later.
  virtual void set_maximized(WindowId window, bool maximized) = 0;
  virtual void set_minimized(WindowId window) = 0;                    // UI thread
  virtual void set_fullscreen(WindowId window, bool fullscreen) = 0;  // UI thread
  // UI thread. Shows `entries` as the window's menu bar above its webview, which keeps the rest of
  // the client area; no entries removes the bar.
  virtual void set_menu_bar(WindowId window, std::vector<MenuEntry> entries, MenuActivation on_activate) = 0;
  // UI thread. Opens `entries` as a context menu over the window, at `at` (physical pixels in the
  // client area) or at the pointer.
  virtual void popup_menu(WindowId window, std::vector<MenuEntry> entries, std::optional<PhysicalPosition> at,
                          MenuActivation on_activate) = 0;

  // Screens. UI thread. Frame extents of a standard decorated window, for placing by outer size.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual FrameExtents standard_frame_extents() = 0;
  virtual PhysicalPosition cursor_position() = 0;
  virtual Theme system_theme() = 0;

  // Webviews. UI thread. A webview fills its window's client area.
  virtual Result<WebviewId> create_webview(WindowId window, const WebviewOptions& options) = 0;
  virtual void destroy_webview(WebviewId webview) = 0;  // UI thread; its pending scheme requests go with it
  // UI thread. The webview's rectangle inside its window's client area; empty for an unknown id.
  virtual PhysicalRect webview_bounds(WebviewId webview) = 0;
  // UI thread. Runs `script` in the webview's main frame; `done`, when given, learns on the UI
  // thread whether it ran without throwing. A webview that is gone fails it at once.
  virtual void evaluate_script(WebviewId webview, std::string script, ScriptCompletion done = nullptr) = 0;
  // UI thread. Runs `scripts` in order in the webview's main frame, as one evaluation: a burst of
  // small deliveries then costs the engine one round trip instead of one each. A script that
  // throws ends only itself, as it would in an evaluation of its own, and nobody learns of it.
  virtual void evaluate_scripts(WebviewId webview, std::vector<std::string> scripts) {
    if (scripts.size() == 1) return evaluate_script(webview, std::move(scripts.front()));
    if (!scripts.empty()) evaluate_script(webview, joined_scripts(scripts));
  }
  virtual void navigate(WebviewId webview, const std::string& url) = 0;  // UI thread
  virtual void edit(WebviewId webview, EditCommand command) = 0;         // UI thread
  // UI thread. Shows `html` as the content of `url`: the document has url's origin (never the local
  // one), and its loads are not reported to on_page_load. A later navigation replaces it.
  virtual void show_failed_load(WebviewId webview, const std::string& html, const std::string& url) = 0;

  // Any thread. Runs `task` on the UI thread after `delay`; dropped like a posted task (see Tasks
  // above).
  virtual void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // UI thread. Calls `on_available` on the UI thread each time the network becomes reachable after
  // it was not. One watcher; a later call replaces it.
  virtual void watch_network(std::function<void()> on_available) = 0;
  // Any thread. The user's interface languages, most preferred first (for example "de_DE.UTF-8", "en").
  virtual std::vector<std::string> ui_languages() = 0;

  // OS services.
  virtual std::optional<std::filesystem::path> known_folder(KnownFolder folder) = 0;  // any thread
  virtual std::filesystem::path temp_dir() = 0;                                       // any thread
  virtual bool random_bytes(std::span<std::uint8_t> out) = 0;                         // any thread
  virtual Result<void> open_url(const std::string& url) = 0;                          // UI thread
  // Any thread. Starts the program detached with exactly these arguments (an argv, never a command
  // line for a shell); nothing waits for it. On Linux `program` must be an absolute path.
  virtual Result<void> start_program(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) = 0;
  // Any thread but the UI thread: blocks. Hands a native package file (a Debian package on Linux)
  // to the desktop's package service, which asks the user to authorise the install, and waits
  // until the service has finished with it or `stop` is asked to stop. Fails with the service's
  // text; a system without such a service fails every call.
  virtual Result<void> install_system_package(const std::filesystem::path& package, std::stop_token stop) = 0;
  // UI thread. Hands the notification to the notification server without waiting for it. `done`
  // runs once on the UI thread with the server's verdict (a missing bus or server is an error).
  // Dropped with the loop (see Tasks above).
  virtual void show_notification(const Notification& notification,
                                 std::function<void(Result<void>)> done) = 0;
  // UI thread. Modal: returns when the user has closed the dialog.
  virtual void show_error_dialog(const ErrorDialog& dialog) = 0;
  // UI thread. Shows the about dialog over the window without waiting for it to close.
  virtual void show_about_dialog(WindowId window, const AboutInfo& about) = 0;
};

// The backend of this build (GTK on Linux). Fails when the window system cannot be reached. The
// calling thread becomes the UI thread.
Result<std::unique_ptr<Platform>> create_platform(int& argc, char**& argv);

}  // namespace kv::platform

// End-to-end harness: the real shell (GTK + WebKitGTK) on a virtual display, a loopback HTTP
// server standing in for the web host, and a way to run JavaScript in the page and read the result.
//
//   kv::e2e::HttpServer server(dir);
//   kv::e2e::SessionOptions options;
//   options.url = server.url("/index.html");
//   int code = kv::e2e::Session::run(options, [&](kv::e2e::Session& s) {
//     EXPECT_EQ(s.eval("return document.title"), "\"Start\"");
//   });
//
// The body runs on the UI thread inside the event loop, after the first page load finished; every
// wait inside it turns the loop (nested), with a time limit, so nothing hangs.
//
// One include for every e2e test; the parts live in harness_display.cpp (the virtual display),
// harness_processes.cpp (children, temporary folders), harness_http_server.cpp, harness_session.cpp
// and harness_x11.cpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/builder.h"
#include "config/context.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace kv::e2e {

using namespace std::chrono_literals;

// The test pages served by the loopback web host.
inline const std::filesystem::path kPages = KV_E2E_DIR "/pages";

// The virtual display (Xvfb with the openbox window manager), started once per test binary by
// the test environment below; DISPLAY points at it for the whole process and its children.
class VirtualDisplay {
 public:
  static void start();
  static void stop();
  static std::string name();
};

// A fresh, empty temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

// tests/e2e/server.py on 127.0.0.1 and a free port (or `port`), serving `root`; HTTPS with the
// certificate and key files of `tls` when given.
class HttpServer {
 public:
  explicit HttpServer(
      const std::filesystem::path& root, int port = 0,
      std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls = std::nullopt);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  std::string origin() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  std::string url(const std::string& path = "/") const { return origin() + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// A loopback port where nothing listens (free when asked; nothing else here takes it).
int free_port();

// The colour of one pixel of the screen, as ImageMagick prints it ("srgb(247,242,235)"), or a
// text that says what failed. Blocks the loop for a while: pump before asking again.
std::string screen_pixel(int x, int y);

// Where the shell's per-user folders go: XDG_DATA_HOME and XDG_CACHE_HOME are set to
// `root`/data and `root`/cache while the session runs. Downloads go to download_directory()
// (the user's Download folder of this test process, set through user-dirs.dirs).
struct SessionOptions {
  std::string url;                                  // the window entry's url
  std::filesystem::path root;                       // required
  std::function<void(AppContext&)> adjust_context;  // after the test context is built
  std::function<void(Shell&)> on_built;             // before the loop starts
  std::function<void(Builder&)> adjust_builder;     // after the three services are registered
  std::vector<std::string> args{"kestravo"};        // the program's arguments, its path first
  std::chrono::milliseconds load_timeout = 30s;
};

inline SessionOptions session_options(std::filesystem::path root, std::string url) {
  SessionOptions options;
  options.url = std::move(url);
  options.root = std::move(root);
  return options;
}

// Serves `pages` (path -> HTML document) on the local origin, app://localhost/<path>; any other
// path is 404.
void serve_local_pages(Shell& shell, std::map<std::string, std::string> pages);

// The Download folder that every shell of this test process uses.
std::filesystem::path download_directory();

// A 32 x 32 test icon (opaque, two colours).
platform::RgbaImage test_icon();

class Session {
 public:
  // Runs the shell with the compiled-in context, adjusted for the test (start page = options.url,
  // test icon). `body` runs once the first page load finished (a failed assertion when it does
  // not in time). When `body` returns with the window still open, it is destroyed, as the close
  // box does. Returns the exit code of the run.
  static int run(const SessionOptions& options, const std::function<void(Session&)>& body);

  // Runs `body` as the body of an async function in the page's main frame and returns the JSON
  // text of its (awaited) result; "null" for undefined. On a script error or time-out it records
  // a test failure and returns "<error: ...>".
  std::string eval(const std::string& body, std::chrono::milliseconds timeout = 10s);

  // Turns the loop until `condition` holds or the time is up; returns the last value of it.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
  // Turns the loop for `duration`.
  void pump(std::chrono::milliseconds duration);
  // Waits until the UI thread has nothing of ours left to run: whatever was posted to it before
  // (by a handler, a command's answer), and whatever that posted in turn, has run.
  bool round_trip(std::chrono::milliseconds timeout = 10s);
  // Waits until no command is queued or running on the worker pool or the background threads and
  // the UI thread has run what their answers posted: every call that reached the shell has been
  // answered and its answer handed to the engine, which runs those scripts before any script
  // evaluated after this returns.
  bool settle_commands(std::chrono::milliseconds timeout = 30s);

  Shell& shell() { return *shell_; }
  platform::Platform& platform() { return shell_->platform(); }
  // The label of the window under test: the first configured window ("main" unless a test says).
  std::string label() const;
  std::optional<platform::WindowId> window() const;
  std::optional<platform::WebviewId> webview() const;
  std::uint64_t x11_window();

  // Page loads seen so far, in order (start and finish of each top-level navigation).
  const std::vector<platform::PageLoad>& loads() const { return loads_; }
  // Native occurrences of the window, in order.
  const std::vector<platform::WindowEvent>& events() const { return events_; }
  // Navigates and waits for that load to finish.
  bool navigate(const std::string& url, std::chrono::milliseconds timeout = 20s);

 private:
  Shell* shell_ = nullptr;
  std::vector<platform::PageLoad> loads_;
  std::vector<platform::WindowEvent> events_;
};

// Direct X11 look-ups and requests, as another client (the window manager's view).
namespace x11 {
struct Geometry {
  int x = 0, y = 0;  // client area, root coordinates
  unsigned width = 0, height = 0;
};
Geometry client_geometry(std::uint64_t window);
std::string property_string(std::uint64_t window, const char* property);  // UTF8_STRING
std::vector<long> property_cardinals(std::uint64_t window, const char* property);
std::vector<long> root_cardinals(const char* property);
// Asks the window manager to close the window (_NET_CLOSE_WINDOW), as the close box does.
void request_close(std::uint64_t window);
// Asks for a new client size (a configure request that the window manager constrains).
void request_resize(std::uint64_t window, unsigned width, unsigned height);
// Managed top-level windows (_NET_CLIENT_LIST) whose _NET_WM_NAME is `title`.
std::vector<std::uint64_t> find_windows(const std::string& title);
}  // namespace x11

// Switches the desktop's dark-theme preference (GtkSettings of this process), as a theme change
// of the system does.
void set_prefer_dark_theme(bool dark);

// JSON compared without regard to member order.
using Value = nlohmann::json;
// The JSON text parsed; null and a test failure when it is not JSON. Never throws, since test
// bodies run inside the event loop, which an exception must not cross.
Value parse_json(const std::string& text);
// Session::eval with its result parsed.
Value eval_json(Session& s, const std::string& body, std::chrono::milliseconds timeout = 10s);

// Serves `pages` (path -> HTML) on the local origin, for SessionOptions::on_built.
std::function<void(Shell&)> serve_local(std::map<std::string, std::string> pages);

// A child process whose standard input and output are pipes to this process (its standard error
// is dropped unless `keep_stderr`). Destroying the object closes its input, which the children
// used here take as the sign to end, and waits for it a little before killing it.
class PipedProcess {
 public:
  PipedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
               bool keep_stderr = false);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // A whole line of its output if one has arrived, without waiting.
  std::optional<std::string> poll_line();
  // Waits for a whole line; nullopt after `timeout` or at the end of its output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Writes `line` and a line feed to its input; false when it could not take them.
  bool write_line(const std::string& line);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// For a test that must run in a process of its own (because it ends the process when the product
// is at fault, or needs settings that are fixed when GTK starts):
//
//   if (!runs_apart({"GDK_SCALE=2"})) return;
//
// True in that process. Otherwise runs the running test again in a child process of this binary
// with the extra environment entries, records a failure unless the child ran exactly this test and
// it passed (a child that ends before gtest reports fails), and returns false.
bool runs_apart(const std::vector<std::string>& environment = {});
// runs_apart with GDK_SCALE=2 (GTK fixes the scale when it starts).
bool runs_at_scale_two();

// Runs `program` with `args` and extra environment entries; returns its pid.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment = {});
// Waits for the process to end; its exit code, or nullopt after `timeout` (the process is then
// killed).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);
// The same while turning the loop of `s` (for a process that needs the shell to answer); nullopt
// after `timeout` (the process is left running).
std::optional<int> wait_exit(Session& s, pid_t pid, std::chrono::milliseconds timeout);

}  // namespace kv::e2e

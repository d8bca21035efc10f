/*
 * Runs the shell inside the test process on an Xvfb screen managed by openbox, and lets test
 * bodies drive and observe it. A global gtest environment starts the display before the first test
 * and stops it after the last; the process ids, the X connection and the folder they use are
 * shared file-level state. Session::run posts the test body into the shell's event loop, and the
 * waits in that body turn the same loop, nested, while a listener records page loads. The x11
 * functions look at the screen through their own connection. The display must be up before a
 * session, because GTK finds it through the environment set here.
 */
#include "e2e/harness.h"

// gtest first: Xlib defines macros (None, Bool, Status) that collide with its names.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "app/run.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

extern char** environ;

namespace kv::e2e {

namespace {

// Ids of the two display children; -1 means not running, which both start and stop_process test
// for.
pid_t g_xvfb = -1;
pid_t g_wm = -1;
// X display name with its colon, such as ":7", built from the number that Xvfb reports.
std::string g_display;
std::filesystem::path g_process_root;  // holds the Download folder and user-dirs.dirs

// Forks and executes argv[0] with the inherited environment plus the given entries, without
// waiting. keep_fd is the one descriptor above 2 that the child keeps, and stdout_fd becomes its
// standard output; -1 means none, and output then goes to /dev/null. Returns fork's result, so a
// program that cannot be executed shows up only as exit code 127.
pid_t spawn_with_fds(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     int keep_fd, int stdout_fd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& extra : environment) {
    // The key keeps its "=", so an entry "LANG=de" replaces "LANG=en" but leaves "LANGUAGE=en"
    // alone. Entries must have the form NAME=value.
    const auto key = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& s) { return s.starts_with(key); });
    env.push_back(extra);
  }
  // The arrays point into the strings of argv and env, which must not change until exec. They are
  // built before the fork, so the child has little left to do but system calls.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // This has to come before the loop that closes descriptors, which also closes the original
    // number; the copy on 1 survives.
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    const int null_fd = open("/dev/null", O_RDWR);
    if (stdout_fd < 0) dup2(null_fd, 1);
    // Children's diagnostics would interleave with test output; keep them unless quiet.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep_fd) close(fd);
    // Takes args[0] as a path and returns only on failure; execvpe then searches PATH, which is
    // how bare names such as "openbox" are found.
    execve(args[0], args.data(), envp.data());
    execvpe(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the test process, which must
    // not run twice.
    _exit(127);
  }
  return pid;
}

// Reads up to a line feed, which is dropped, one byte at a time so that nothing after it is
// consumed. At the end of input or at the time limit it returns what has arrived so far, so
// callers take an empty string as failure.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Non-blocking, because a blocking read would ignore the deadline when the child stays silent.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return line;
}

// The harness's own connection, separate from the one GTK opens; null until a server has answered.
Display* g_xdisplay = nullptr;

// Connects to the display named by DISPLAY; a failed attempt is retried on the next call.
bool XOpenDisplayOnce() {
  if (!g_xdisplay) g_xdisplay = XOpenDisplay(nullptr);
  return g_xdisplay != nullptr;
}

Display* xdisplay() {
  XOpenDisplayOnce();
  return g_xdisplay;
}

// False makes the server create an atom it does not know yet, so an unused name still yields a
// valid atom.
Atom atom(const char* name) { return XInternAtom(xdisplay(), name, False); }

// Asks with SIGTERM and allows three seconds. The id is reset to -1, so a second call does
// nothing.
void stop_process(pid_t& pid) {
  // kill gives 0 and negative ids a wider meaning, a process group or every reachable process, so
  // they must not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!wait_exit(pid, 3s)) kill(pid, SIGKILL);
  pid = -1;
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { VirtualDisplay::start(); }
  void TearDown() override { VirtualDisplay::stop(); }
};

// Registered during static initialisation, hence before RUN_ALL_TESTS, as gtest requires. gtest
// owns the object and deletes it.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

// ---- Virtual display ---------------------------------------------------------------------------

namespace {

// One attempt: Xvfb on a free display number, then openbox; true once the window manager has
// announced itself on the root window. Another Xvfb of this machine may race for the same number,
// in which case the display does not answer and the caller tries again.
bool start_display_once() {
  // Xvfb chooses a free number itself and writes it to this pipe, whose write end is the
  // descriptor it is allowed to keep.
  int fds[2];
  if (pipe(fds) != 0) return false;
  g_xvfb = spawn_with_fds({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                           "-nolisten", "tcp", "-noreset"},
                          {}, fds[1], -1);
  // Without closing our copy of the write end, an Xvfb that dies early would never give an end of
  // input, and read_line would wait the full 20 seconds.
  close(fds[1]);
  const std::string number = read_line(fds[0], 20s);
  close(fds[0]);
  if (number.empty()) {
    stop_process(g_xvfb);
    return false;
  }
  g_display = ":" + number;
  // Must precede the openbox start, since spawn_with_fds copies the environment at that moment;
  // XOpenDisplay reads it too.
  setenv("DISPLAY", g_display.c_str(), 1);
  g_wm = spawn_with_fds({"openbox", "--sm-disable"}, {}, -1, -1);
  // 400 rounds of 25 ms give the window manager at least ten seconds to appear.
  for (int i = 0; i < 400; ++i) {
    if (XOpenDisplayOnce() && !x11::root_cardinals("_NET_SUPPORTING_WM_CHECK").empty()) return true;
    std::this_thread::sleep_for(25ms);
  }
  // The connection belongs to the server about to be stopped; leaving the pointer set would make
  // the next attempt reuse it instead of opening the new display.
  if (g_xdisplay) XCloseDisplay(g_xdisplay);
  g_xdisplay = nullptr;
  stop_process(g_wm);
  stop_process(g_xvfb);
  return false;
}

}  // namespace

// Does nothing when the display already runs. Otherwise it sets the process environment first, so
// that GTK and later children inherit it, and then tries up to five times; without a display no
// test can run, so it aborts.
void VirtualDisplay::start() {
  if (g_xvfb > 0) return;
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

  // The user's Download folder for every shell of this process, through the XDG user-dirs file.
  g_process_root = std::filesystem::temp_directory_path() / ("kv-e2e-" + std::to_string(getpid()));
  // A folder left by an earlier process with the same id would otherwise leak its files into this
  // run.
  std::filesystem::remove_all(g_process_root);
  std::filesystem::create_directories(g_process_root / "config");
  std::filesystem::create_directories(g_process_root / "Downloads");
  std::ofstream(g_process_root / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (g_process_root / "Downloads").string() << "\"\n";
  setenv("XDG_CONFIG_HOME", (g_process_root / "config").c_str(), 1);

  for (int attempt = 0; attempt < 5; ++attempt)
    if (start_display_once()) return;
  std::fprintf(stderr, "no virtual display (Xvfb + openbox) could be started\n");
  std::abort();
}

// Closes the connection before its server goes, since Xlib ends the process when it finds a
// connection broken. The error code overload keeps a failed removal from throwing during teardown.
void VirtualDisplay::stop() {
  if (g_xdisplay) XCloseDisplay(g_xdisplay);
  g_xdisplay = nullptr;
  stop_process(g_wm);
  stop_process(g_xvfb);
  std::error_code ec;
  if (!g_process_root.empty()) std::filesystem::remove_all(g_process_root, ec);
}

std::string VirtualDisplay::name() { return g_display; }

std::filesystem::path download_directory() { return g_process_root / "Downloads"; }

// ---- Temp folders, server, processes -----------------------------------------------------------

TempDir::TempDir() {
  std::random_device rd;
  // The process id separates parallel test binaries, and the random part separates folders within
  // one process.
  path_ = std::filesystem::temp_directory_path() /
          ("kv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// The server script prints its port as its first line. No line within 20 seconds leaves port_ at 0
// and records a test failure, but the object is still constructed.
HttpServer::HttpServer(const std::filesystem::path& root) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_ = spawn_with_fds({"python3", KV_E2E_DIR "/server.py", root.string()}, {}, -1, fds[1]);
  close(fds[1]);
  const std::string line = read_line(fds[0], 20s);
  close(fds[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (!port_) ADD_FAILURE() << "the loopback server did not start";
}

HttpServer::~HttpServer() { stop_process(pid_); }

// The program becomes argv[0], so a bare name is looked up in PATH; standard output is discarded.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_with_fds(argv, environment, -1, -1);
}

// Polls a direct child and reaps it. A normal end gives its exit code; an end by signal gives 128
// plus the signal number, so SIGTERM (15) gives 143. A child that outlives the timeout is killed
// and reaped here, and nullopt is returned, as it is when waitpid fails.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

void set_prefer_dark_theme(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// Rows run from top to bottom with four bytes a pixel, 32 * 32 * 4 = 4096 in all. The left half is
// (220,40,40) and the right half (20,40,200), so a mirrored icon or swapped red and blue channels
// can be told apart.
platform::RgbaImage test_icon() {
  platform::RgbaImage icon{32, 32, {}};
  for (unsigned y = 0; y < 32; ++y)
    for (unsigned x = 0; x < 32; ++x) {
      const bool left = x < 16;
      icon.rgba.insert(icon.rgba.end(), {std::uint8_t(left ? 220 : 20), 40, std::uint8_t(left ? 40 : 200), 255});
    }
  return icon;
}

// ---- Session -----------------------------------------------------------------------------------

int Session::run(const SessionOptions& options, const std::function<void(Session&)>& body) {
  // Without a root the data and cache folders would become relative paths in the current
  // directory.
  if (options.root.empty()) {
    ADD_FAILURE() << "SessionOptions.root is required";
    return -1;
  }
  setenv("XDG_DATA_HOME", (options.root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (options.root / "cache").c_str(), 1);
  std::filesystem::create_directories(options.root / "cache");

  int argc = 1;
  char name[] = "kestravo";
  char* args[] = {name, nullptr};
  char** argv = args;
  auto platform = platform::create_platform(argc, argv);
  if (!platform) {
    ADD_FAILURE() << platform.error();
    return -1;
  }
  Session session;
  // The test's url and icon go in first, so adjust_context can still override them.
  auto make_context = [&options] {
    AppContext context = make_app_context();
    context.config.windows.at(0).url = options.url;
    context.window_icon = test_icon();
    if (options.adjust_context) options.adjust_context(context);
    return context;
  };
  // This callback gets the built shell. The listener is installed before on_built and before the
  // body is posted, so loads_ misses nothing that starts from there on.
  const int code = kv::run(**platform, options.args, make_context, [&](Shell& shell) {
    session.shell_ = &shell;
    shell.windows().set_page_load_listener(
        [&session](const WindowRecord&, const platform::PageLoad& load) { session.loads_.push_back(load); });
    if (options.on_built) options.on_built(shell);
    // Posted rather than called, so that the body runs inside the loop, where its nested waits can
    // turn it.
    shell.platform().post([&session, &shell, &options, &body] {
      const bool loaded = session.wait_until(
          [&] {
            // A failed first page also counts once its load reports Finished; the stage says
            // nothing about success.
            for (const auto& l : session.loads_)
              if (l.stage == platform::PageLoad::Stage::Finished) return true;
            return false;
          },
          options.load_timeout);
      if (!loaded)
        ADD_FAILURE() << "the first page load did not finish";
      else
        body(session);
      const std::string label = session.label();
      // The body may have closed the window itself, so it is looked up again before it is
      // destroyed.
      if (shell.windows().find(label)) shell.windows().destroy(label);
    });
  }, options.adjust_builder);
  // Destroys the platform now instead of at the end of the function, so that the loop below can
  // handle what its end leaves queued.
  platform->reset();
  // Let the window system see the windows go before the next test looks at the screen.
  while (platform::gtk::iterate_main_context(false)) {
  }
  return code;
}

std::string Session::label() const { return shell_->context().config.windows.front().label; }

std::optional<platform::WindowId> Session::window() const {
  if (const auto* rec = shell_->windows().find(label())) return rec->id;
  return std::nullopt;
}

// Looked up anew on each call, because a test may close the window; empty once it is gone.
std::optional<platform::WebviewId> Session::webview() const {
  if (const auto* rec = shell_->windows().find(label())) return rec->webview;
  return std::nullopt;
}

std::uint64_t Session::x11_window() {
  const auto id = window();
  return id ? platform::gtk::x11_window(platform(), *id) : 0;
}

// Checks the condition before the first turn, so one that already holds succeeds even with a zero
// timeout, and once more at the deadline. Must run on the UI thread, whose main context it turns.
bool Session::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    // Non-blocking, so the deadline is still checked when no event arrives; the short sleep keeps
    // an idle wait from using a whole core.
    if (!platform::gtk::iterate_main_context(false)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void Session::pump(std::chrono::milliseconds duration) {
  wait_until([] { return false; }, duration);
}

std::string Session::eval(const std::string& body, std::chrono::milliseconds timeout) {
  const auto view = webview();
  if (!view) {
    ADD_FAILURE() << "eval: the window has no webview";
    return "<error: no webview>";
  }
  // Shared: a late answer after a time-out must not write to this frame.
  auto result = std::make_shared<std::optional<std::pair<bool, std::string>>>();
  // The answer arrives through the main loop, so it can only come while wait_until below is
  // turning it.
  platform::gtk::call_async_javascript(platform(), *view, body, [result](bool ok, std::string value) {
    *result = std::make_pair(ok, std::move(value));
  });
  if (!wait_until([&] { return result->has_value(); }, timeout)) {
    ADD_FAILURE() << "eval timed out: " << body;
    return "<error: timeout>";
  }
  if (!(*result)->first) {
    ADD_FAILURE() << "eval failed: " << (*result)->second << "\n  in: " << body;
    return "<error: " + (*result)->second + ">";
  }
  return (*result)->second;
}

bool Session::navigate(const std::string& url, std::chrono::milliseconds timeout) {
  const auto view = webview();
  if (!view) return false;
  // Only loads recorded from this index on count; otherwise the Finished entry of the previous
  // page would end the wait at once.
  const std::size_t before = loads_.size();
  platform().navigate(*view, url);
  return wait_until(
      [&] {
        for (std::size_t i = before; i < loads_.size(); ++i)
          if (loads_[i].stage == platform::PageLoad::Stage::Finished) return true;
        return false;
      },
      timeout);
}

// ---- X11 ---------------------------------------------------------------------------------------

namespace x11 {

Geometry client_geometry(std::uint64_t window) {
  Geometry g;
  Window root, child;
  int x, y;
  unsigned border, depth;
  // Lets the server finish the requests already sent on this connection, such as a resize, before
  // the geometry is read.
  XSync(xdisplay(), False);
  if (!XGetGeometry(xdisplay(), window, &root, &x, &y, &g.width, &g.height, &border, &depth)) return g;
  // XGetGeometry gives a position relative to the parent, which is the frame once a window manager
  // has reparented the window. Translating the client's own (0,0) gives root coordinates.
  XTranslateCoordinates(xdisplay(), window, root, 0, 0, &g.x, &g.y, &child);
  return g;
}

namespace {
// Returns the raw bytes, with the item size in bits in format and the number of items in count. A
// property that is missing or of another type gives no bytes and a count of 0. The length limit is
// in 32-bit units, so 1 << 20 allows 4 MiB.
std::vector<unsigned char> property(Window window, const char* name, Atom type, int& format, unsigned long& count) {
  Atom actual;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  count = 0;
  format = 0;
  std::vector<unsigned char> out;
  if (XGetWindowProperty(xdisplay(), window, atom(name), 0, 1 << 20, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    // Xlib hands out 32-bit items as long, whatever the size of long. Three items therefore take
    // 24 bytes where long has 8, not 12.
    const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    out.assign(data, data + count * unit);
    XFree(data);
  }
  return out;
}
}  // namespace

std::string property_string(std::uint64_t window, const char* name) {
  int format;
  unsigned long count;
  auto bytes = property(window, name, atom("UTF8_STRING"), format, count);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<long> property_cardinals(std::uint64_t window, const char* name) {
  int format;
  unsigned long count;
  auto bytes = property(window, name, AnyPropertyType, format, count);
  std::vector<long> out(count);
  // The items are already stored as long, so the bytes can be copied without converting them.
  if (format == 32 && count) std::memcpy(out.data(), bytes.data(), count * sizeof(long));
  return out;
}

std::vector<long> root_cardinals(const char* name) {
  // The start-up loop relies on this when no connection exists yet: empty means not ready.
  if (!xdisplay()) return {};
  return property_cardinals(DefaultRootWindow(xdisplay()), name);
}

void request_close(std::uint64_t window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("_NET_CLOSE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // source: a pager or similar tool acting for the user
  // Goes to the root window with the substructure masks, which is how a window manager receives
  // such requests; the client window itself is only named in the event.
  XSendEvent(xdisplay(), DefaultRootWindow(xdisplay()), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  // Nothing here waits for a reply, so without the flush the request could stay in Xlib's buffer.
  XFlush(xdisplay());
}

void request_resize(std::uint64_t window, unsigned width, unsigned height) {
  XResizeWindow(xdisplay(), window, width, height);
  XFlush(xdisplay());
}

std::vector<std::uint64_t> find_windows(const std::string& title) {
  std::vector<std::uint64_t> out;
  for (long w : root_cardinals("_NET_CLIENT_LIST"))
    if (property_string(static_cast<std::uint64_t>(w), "_NET_WM_NAME") == title) out.push_back(static_cast<std::uint64_t>(w));
  return out;
}

}  // namespace x11

}  // namespace kv::e2e

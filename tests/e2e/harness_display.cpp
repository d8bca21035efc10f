// The virtual display (Xvfb + openbox) of the test process, and what the process shares with every
// shell it runs: the display, the Download folder and the desktop's theme preference.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "e2e/harness.h"
#include "e2e/harness_internal.h"

namespace kv::e2e {

namespace {

using detail::read_line;
using detail::spawn_with_fds;
using detail::stop_process;

pid_t g_xvfb = -1;
pid_t g_wm = -1;
std::string g_display;
std::filesystem::path g_process_root;  // holds the Download folder and user-dirs.dirs

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { VirtualDisplay::start(); }
  void TearDown() override { VirtualDisplay::stop(); }
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// One attempt: Xvfb on a free display number, then openbox; true once the window manager has
// announced itself on the root window. Another Xvfb of this machine may race for the same number,
// in which case the display does not answer and the caller tries again.
bool start_display_once() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  g_xvfb = spawn_with_fds({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                           "-nolisten", "tcp", "-noreset"},
                          {}, fds[1], -1);
  close(fds[1]);
  const std::string number = read_line(fds[0], 20s);
  close(fds[0]);
  if (number.empty()) {
    stop_process(g_xvfb);
    return false;
  }
  g_display = ":" + number;
  setenv("DISPLAY", g_display.c_str(), 1);
  g_wm = spawn_with_fds({"openbox", "--sm-disable"}, {}, -1, -1);
  for (int i = 0; i < 400; ++i) {
    if (detail::connect_x11() && !x11::root_cardinals("_NET_SUPPORTING_WM_CHECK").empty()) return true;
    std::this_thread::sleep_for(25ms);
  }
  detail::disconnect_x11();
  stop_process(g_wm);
  stop_process(g_xvfb);
  return false;
}

}  // namespace

void VirtualDisplay::start() {
  if (g_xvfb > 0) return;
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

  // The user's Download folder for every shell of this process, through the XDG user-dirs file.
  g_process_root = std::filesystem::temp_directory_path() / ("kv-e2e-" + std::to_string(getpid()));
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

void VirtualDisplay::stop() {
  detail::disconnect_x11();
  stop_process(g_wm);
  stop_process(g_xvfb);
  std::error_code ec;
  if (!g_process_root.empty()) std::filesystem::remove_all(g_process_root, ec);
}

std::string VirtualDisplay::name() {
  return g_display;
}

std::filesystem::path download_directory() {
  return g_process_root / "Downloads";
}

void set_prefer_dark_theme(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

std::string screen_pixel(int x, int y) {
  TempDir shots;
  const auto shot = shots / "shot.png";
  if (std::system(("import -window root " + shot.string()).c_str()) != 0) return "import failed";
  const std::string probe = "convert " + shot.string() + " -crop 1x1+" + std::to_string(x) + "+" +
                            std::to_string(y) + " -format '%[pixel:p{0,0}]' info: > " +
                            (shots / "pixel.txt").string();
  if (std::system(probe.c_str()) != 0) return "convert failed";
  std::ifstream in(shots / "pixel.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kv::e2e

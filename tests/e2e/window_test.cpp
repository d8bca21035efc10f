// The main window and its webview on a real display: size policy, placement, start page, local
// origin, new windows, downloads, profile persistence and the close sequence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

platform::SchemeResponse html(std::string body) {
  platform::SchemeResponse r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body.assign(body.begin(), body.end());
  return r;
}

TEST(MainWindow, OpensCentredWithItsSizePolicyTitleAndIcon) {
  TempDir root;
  HttpServer server(kPages);
  auto options = session_options(root.path(), server.url("/index.html"));
  std::vector<platform::WindowEvent> events;
  options.on_built = [&](Shell& shell) {
    shell.windows().set_event_listener(
        [&](const WindowRecord&, const platform::WindowEvent& e) { events.push_back(e); });
  };
  auto seen = [&](platform::WindowEvent::Kind kind, auto&& match) {
    return std::any_of(events.begin(), events.end(),
                       [&](const auto& e) { return e.kind == kind && match(e); });
  };
  using Kind = platform::WindowEvent::Kind;
  const int code = Session::run(options, [&](Session& s) {
    // The loopback server is the start page.
    EXPECT_EQ(s.eval("return location.href"), "\"" + server.url("/index.html") + "\"");
    EXPECT_EQ(s.eval("return document.getElementById('mark').textContent"), "\"loopback start page\"");

    const auto xid = s.x11_window();
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(s.wait_until([&] { return !x11::property_cardinals(xid, "_NET_FRAME_EXTENTS").empty(); }));
    const auto client = x11::client_geometry(xid);
    EXPECT_EQ(client.width, 1280u);
    EXPECT_EQ(client.height, 800u);

    // Centred in the work area by the outer box: inner plus left and right frame, plus the frame
    // above the client area only, as the window manager reports them.
    const auto frame = x11::property_cardinals(xid, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    const auto work = x11::root_cardinals("_NET_WORKAREA");                 // x, y, width, height
    ASSERT_EQ(frame.size(), 4u);
    ASSERT_GE(work.size(), 4u);
    const long outer_x = client.x - frame[0], outer_y = client.y - frame[2];
    EXPECT_EQ(outer_x, work[0] + (work[2] - (1280 + frame[0] + frame[1])) / 2);
    EXPECT_EQ(outer_y, work[1] + (work[3] - (800 + frame[2])) / 2);

    EXPECT_EQ(x11::property_string(xid, "_NET_WM_NAME"), "Kestravo");
    const auto icon = x11::property_cardinals(xid, "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32);
    EXPECT_EQ(icon[1], 32);
    EXPECT_EQ(static_cast<unsigned long>(icon[2]) & 0xffffffffUL, 0xffdc2828UL);  // ARGB of the first pixel

    // The window manager keeps it at 900 x 600 or more; the webview fills whatever it gets. The
    // request changes the size either way: wait for that, then look at what it became.
    const auto before_shrink = x11::client_geometry(xid);
    x11::request_resize(xid, 500, 400);
    ASSERT_TRUE(s.wait_until([&] {
      const auto now = x11::client_geometry(xid);
      return now.width != before_shrink.width || now.height != before_shrink.height;
    }));
    auto shrunk = x11::client_geometry(xid);
    EXPECT_EQ(shrunk.width, 900u);
    EXPECT_EQ(shrunk.height, 600u);
    x11::request_resize(xid, 1000, 700);
    ASSERT_TRUE(s.wait_until([&] { return x11::client_geometry(xid).width == 1000; }));
    EXPECT_TRUE(
        s.wait_until([&] { return s.eval("return innerWidth + 'x' + innerHeight") == "\"1000x700\""; }, 5s));
    EXPECT_EQ(s.platform().inner_size(*s.window()), (platform::PhysicalSize{1000, 700}));

    // The native occurrences reached the shell: the resizes with inner sizes, the placement as an
    // outer position, and focus on showing.
    EXPECT_TRUE(seen(Kind::Resized, [](const auto& e) {
      return e.size == platform::PhysicalSize{1280, 800};
    }));
    EXPECT_TRUE(seen(Kind::Resized, [](const auto& e) {
      return e.size == platform::PhysicalSize{1000, 700};
    }));
    EXPECT_TRUE(seen(Kind::Moved, [&](const auto& e) {
      return e.position == platform::PhysicalPosition{int(outer_x), int(outer_y)};
    }));
    EXPECT_TRUE(seen(Kind::Focused, [](const auto& e) { return e.focused; }));
  });
  EXPECT_EQ(code, 0);
}

TEST(MainWindow, ServesAndRendersTheLocalOrigin) {
  TempDir root;
  HttpServer server(kPages);
  auto options = session_options(root.path(), server.url("/index.html"));
  options.on_built = [](Shell& shell) {
    shell.windows().set_asset_handler(
        [](platform::WebviewId, platform::SchemeRequest request, platform::SchemeResponder respond) {
          if (request.url.find("/echo") != std::string::npos) {
            // Method, a request header and the body come through from the page; the body is read
            // and the request answered from another thread, as the bridge does.
            std::thread([respond, request] {
              Bytes body;
              if (request.body) body = request.body->read(1 << 20).value().value();
              std::string seen = request.method + " " + std::string(body.begin(), body.end());
              for (const auto& [name, value] : request.headers)
                if (name == "X-Probe") seen += " " + value;
              platform::SchemeResponse r;
              r.headers = {{"Content-Type", "text/plain"}};
              r.body.assign(seen.begin(), seen.end());
              respond(r);
            }).detach();
            return;
          }
          respond(
              html("<!doctype html><title>Local</title>"
                   "<style>html,body{margin:0;height:100%;background:rgb(200,30,160)}</style><p>local</p>"));
        });
  };
  const int code = Session::run(options, [&](Session& s) {
    // From the remote start page the custom schemes answer cross-origin fetches (CORS, secure).
    EXPECT_EQ(s.eval("const r = await fetch('app://localhost/echo', {method: 'POST', body: 'ping',"
                     " headers: {'X-Probe': 'probe'}}); return r.status + ' ' + await r.text()"),
              "\"200 POST ping probe\"");
    // Readable at all only with an allow-origin header: a refused CORS check rejects the fetch.
    EXPECT_EQ(
        s.eval(
            "const r = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}'});"
            " return r.status"),
        "500");

    ASSERT_TRUE(s.navigate("app://localhost/"));
    EXPECT_EQ(s.eval("return location.origin + ' ' + document.title"), "\"app://localhost Local\"");
    const auto xid = s.x11_window();
    const auto client = x11::client_geometry(xid);
    // The page's colour fills the client area once a frame reaches the screen. Taking a
    // screenshot blocks the loop for a while, so turn it in between.
    std::string pixel;
    bool shown = false;
    for (int attempt = 0; attempt < 8 && !shown; ++attempt) {
      s.pump(1000ms);
      shown =
          (pixel = screen_pixel(client.x + 640, client.y + 400)).find("(200,30,160)") != std::string::npos;
    }
    EXPECT_TRUE(shown) << pixel;
  });
  EXPECT_EQ(code, 0);
}

TEST(MainWindow, NewWindowRequestsOpenNothing) {
  TempDir root;
  HttpServer server(kPages);
  auto options = session_options(root.path(), server.url("/index.html"));
  const int code = Session::run(options, [&](Session& s) {
    EXPECT_EQ(s.eval("return window.open('" + server.url("/index.html?popup") + "') === null"), "true");
    // A navigation of the page itself, asked for after the link's: once it has started, the
    // link's request has been dealt with.
    const std::size_t before = s.loads().size();
    EXPECT_EQ(s.eval("document.getElementById('blank').click(); "
                     "setTimeout(() => { location.href = '/index.html?after'; }, 0); return 1"),
              "1");
    const auto loaded = [&](const std::string& url) {
      for (std::size_t i = before; i < s.loads().size(); ++i)
        if (s.loads()[i].url == url) return true;
      return false;
    };
    ASSERT_TRUE(s.wait_until([&] { return loaded(server.url("/index.html?after")); }));
    EXPECT_FALSE(loaded(server.url("/index.html?opened")));
    EXPECT_EQ(x11::find_windows("Kestravo").size(), 1u);
    EXPECT_EQ(s.shell().windows().windows().size(), 1u);
  });
  EXPECT_EQ(code, 0);
}

TEST(MainWindow, DownloadsLandInTheDownloadFolderWithoutOverwriting) {
  TempDir root;
  HttpServer server(kPages);
  std::filesystem::remove_all(download_directory());
  std::filesystem::create_directories(download_directory());
  auto options = session_options(root.path(), server.url("/index.html"));
  const int code = Session::run(options, [&](Session& s) {
    auto download = [&](const std::string& name) {
      s.eval("const a = document.createElement('a'); a.href = '/download?name=' + encodeURIComponent('" +
             name + "'); document.body.appendChild(a); a.click(); return 1");
    };
    const auto dir = download_directory();
    auto has = [&](const char* file, const std::string& name) {
      return s.wait_until([&] { return read_file(dir / file) == "payload of " + name + "\n"; }, 15s);
    };
    download("report.txt");
    EXPECT_TRUE(has("report.txt", "report.txt"));
    download("report.txt");
    EXPECT_TRUE(has("report (1).txt", "report.txt"));
    EXPECT_EQ(read_file(dir / "report.txt"), "payload of report.txt\n");
    download("../../evil.sh");
    EXPECT_TRUE(has("evil.sh", "../../evil.sh"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ::testing::ElementsAre("evil.sh", "report (1).txt", "report.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path().parent_path() / "evil.sh"));
    // The page stayed where it was.
    EXPECT_EQ(s.eval("return location.href"), "\"" + server.url("/index.html") + "\"");
  });
  EXPECT_EQ(code, 0);
}

// Whether a file in `folder` or below holds `text`, as UTF-8.
bool written_under(const std::filesystem::path& folder, const std::string& text) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    if (read_file(it->path()).find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(MainWindow, ProfileFolderIsCreatedAndReused) {
  TempDir root;
  HttpServer server(kPages);
  auto options = session_options(root.path(), server.url("/index.html"));
  const auto profile = root / "data" / "com.kestravo.desktop";
  ASSERT_FALSE(std::filesystem::exists(profile));
  int code = Session::run(options, [&](Session& s) {
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    s.eval(
        "localStorage.setItem('kept-item', 'yes'); document.cookie = 'session=kept-cookie; max-age=86400'; "
        "return 1");
    // The engine's own processes write storage in the background and end with the session: wait
    // until both are on disk.
    EXPECT_TRUE(s.wait_until(
        [&] { return written_under(profile, "kept-item") && written_under(profile, "kept-cookie"); }, 30s));
  });
  EXPECT_EQ(code, 0);
  code = Session::run(options, [&](Session& s) {
    EXPECT_EQ(s.eval("return localStorage.getItem('kept-item')"), "\"yes\"");
    EXPECT_THAT(s.eval("return document.cookie"), HasSubstr("session=kept-cookie"));
  });
  EXPECT_EQ(code, 0);
}

TEST(MainWindow, PageCloseLeavesTheWindowOpen) {
  TempDir root;
  HttpServer server(kPages);
  auto options = session_options(root.path(), server.url("/index.html"));
  const int code = Session::run(options, [&](Session& s) {
    const auto xid = s.x11_window();
    s.eval("setTimeout(() => window.close(), 50); return 1");
    EXPECT_TRUE(s.wait_until([&] { return !s.webview().has_value(); }, 5s))
        << "the page's close was not seen";
    // Whatever the close set going has run once the loop has nothing of ours left.
    ASSERT_TRUE(s.round_trip());
    ASSERT_TRUE(s.window().has_value());
    EXPECT_EQ(x11::find_windows("Kestravo"), std::vector<std::uint64_t>{xid});
  });
  EXPECT_EQ(code, 0);
}

TEST(MainWindow, PageColourSchemeFollowsTheSystemTheme) {
  TempDir root;
  HttpServer server(kPages);
  auto options = session_options(root.path(), server.url("/index.html"));
  std::vector<platform::Theme> themes;
  options.on_built = [&](Shell& shell) {
    shell.windows().set_event_listener([&](const WindowRecord&, const platform::WindowEvent& e) {
      if (e.kind == platform::WindowEvent::Kind::ThemeChanged) themes.push_back(e.theme);
    });
  };
  const int code = Session::run(options, [&](Session& s) {
    const std::string query = "return matchMedia('(prefers-color-scheme: dark)').matches";
    EXPECT_EQ(s.eval(query), "false");
    set_prefer_dark_theme(true);
    EXPECT_TRUE(s.wait_until([&] { return s.eval(query) == "true"; }, 5s));
    set_prefer_dark_theme(false);
    EXPECT_TRUE(s.wait_until([&] { return s.eval(query) == "false"; }, 5s));
    EXPECT_EQ(themes, (std::vector<platform::Theme>{platform::Theme::Dark, platform::Theme::Light}));
  });
  EXPECT_EQ(code, 0);
}

// The real program: the window manager's close (as the close box) ends it with exit code 0.
TEST(Program, ClosingTheWindowExitsWithZero) {
  TempDir root;
  const pid_t pid =
      spawn(KV_PROGRAM, {},
            {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_CACHE_HOME=" + (root / "cache").string()});
  std::vector<std::uint64_t> windows;
  for (int i = 0; i < 300 && windows.empty(); ++i) {
    for (auto w : x11::find_windows("Kestravo"))
      if (x11::property_cardinals(w, "_NET_WM_PID") == std::vector<long>{pid}) windows.push_back(w);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(windows.size(), 1u) << "the program's window did not appear";
  EXPECT_TRUE(std::filesystem::is_directory(root / "data" / "com.kestravo.desktop"));
  x11::request_close(windows[0]);
  EXPECT_EQ(wait_exit(pid, 20s), std::optional<int>(0));
}

}  // namespace
}  // namespace kv::e2e

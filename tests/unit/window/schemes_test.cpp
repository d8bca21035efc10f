// The custom schemes every webview gets: app serves the loader page with the window's origin, ipc
// answers 404 until the bridge handles it, and both are always readable cross-origin.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run.h"
#include "config/names.h"
#include "double/fake_platform.h"
#include "window/window_manager.h"

namespace kv {
namespace {

using testing::FakePlatform;

// Sends one request to the scheme `name` of the first webview and returns the answer.
std::optional<platform::SchemeResponse> ask(FakePlatform& fake, const std::string& name) {
  std::optional<platform::SchemeResponse> answer;
  for (auto& [id, view] : fake.webviews)
    for (auto& [scheme, handler] : view.options.schemes)
      if (scheme == name)
        handler(id, platform::SchemeRequest{"GET", name + "://localhost/x", {}, {}},
                [&](platform::SchemeResponse r) { answer = std::move(r); });
  return answer;
}

std::optional<std::string> header(const platform::SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

TEST(WindowSchemes, AppServesTheLoaderPageAndIpcIsTheBridges) {
  FakePlatform fake;
  std::optional<platform::SchemeResponse> app, ipc, served, own_origin;
  fake.on_loop_ready = [&](FakePlatform& f) {
    app = ask(f, "app");
    ipc = ask(f, "ipc");
    f.raise(f.first_window(), platform::WindowEvent(platform::WindowEvent::Kind::CloseRequested));
  };
  EXPECT_EQ(run(fake, {"kestravo"}), 0);
  ASSERT_TRUE(app && ipc);
  EXPECT_EQ(app->status, 200);
  EXPECT_EQ(header(*app, "Content-Type"), "text/html");
  EXPECT_EQ(header(*app, "Access-Control-Allow-Origin"), web_host_root());
  // The shell's bridge handles the IPC scheme from the start; it takes only POST and OPTIONS.
  EXPECT_EQ(ipc->status, 405);
  EXPECT_EQ(header(*ipc, "Access-Control-Allow-Origin"), "*");

  // Installed handlers answer; a handler's own allow-origin header is kept as it is.
  FakePlatform second;
  second.on_loop_ready = [&](FakePlatform& f) {
    served = ask(f, "app");
    own_origin = ask(f, "ipc");
    f.raise(f.first_window(), platform::WindowEvent(platform::WindowEvent::Kind::CloseRequested));
  };
  EXPECT_EQ(run(second, {"kestravo"}, make_app_context,
                [](Shell& shell) {
                  shell.windows().set_asset_handler([](auto, auto, platform::SchemeResponder respond) {
                    respond({200, {{"Content-Type", "text/html"}}, {'o', 'k'}});
                  });
                  for (auto& [name, handler] : shell.windows().setup().schemes)
                    if (name == "ipc")
                      handler = [](auto, auto, platform::SchemeResponder respond) {
                        respond({200, {{"access-control-allow-origin", "app://localhost"}}, {}});
                      };
                }),
            0);
  ASSERT_TRUE(served && own_origin);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(header(*served, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(own_origin->headers.size(), 1u);
}

TEST(WindowSchemes, WindowOriginIsTheStartPagesOriginOrTheLocalOrigin) {
  const std::string local = bridge::kLocalOrigin;  // this platform's form
  struct Case {
    std::string url;
    std::string origin;
  } cases[] = {
      {"https://app.example.com/", "https://app.example.com"},
      {"http://127.0.0.1:8080/start?x=1", "http://127.0.0.1:8080"},
      {local + "/index.html", local},
      {"/index.html", local},
      {"index.html", local},
  };
  for (const auto& c : cases) {
    WindowEntry entry;
    entry.url = c.url;
    EXPECT_EQ(WindowManager::window_origin(entry), c.origin) << c.url;
  }
}

}  // namespace
}  // namespace kv

// What the webview gives the page side: document-start scripts per frame, the posted-message
// channel with the page's URL, and fire-and-forget script evaluation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

TEST(Webview, DocumentScriptsMessagesAndEvaluation) {
  TempDir root;
  HttpServer server(KV_E2E_DIR "/pages");
  auto options = session_options(root.path(), server.url("/frame.html"));
  std::vector<std::pair<std::string, std::string>> messages;
  options.on_built = [&](Shell& shell) {
    auto& setup = shell.windows().setup();
    setup.document_scripts = [](const WindowEntry&, const std::string&) {
      // Both run before any script of the page.
      return std::vector<platform::DocumentScript>{
          {"window.__mainOnly = window.__pageRan ? 'late' : 'early';", true},
          {"window.__everyFrame = (window.__mainOnly || 'none');", false}};
    };
    setup.on_message = [&](platform::WebviewId, std::string message, std::string url) {
      messages.emplace_back(std::move(message), std::move(url));
    };
    setup.message_world.clear();  // the seam's handler in the page's own world, without the bridge
  };
  const int code = Session::run(options, [&](Session& s) {
    ASSERT_TRUE(s.wait_until([&] {
      return s.eval(
                 "return document.getElementById('child').contentDocument"
                 ".readyState") == "\"complete\"";
    }));
    EXPECT_EQ(s.eval("return [window.__mainOnly, window.__everyFrame]"), R"(["early","early"])");
    EXPECT_EQ(s.eval("const f = frames[0]; return [f.__mainOnly === undefined, f.__everyFrame]"),
              R"([true,"none"])");

    s.eval(
        "window.webkit.messageHandlers.ipc.postMessage('hello'); "
        "window.webkit.messageHandlers.ipc.postMessage({a: 1}); return 1");
    ASSERT_TRUE(s.wait_until([&] { return messages.size() == 2; }));
    const std::string page = server.url("/frame.html");
    EXPECT_EQ(messages[0], std::make_pair(std::string("hello"), page));
    EXPECT_EQ(messages[1], std::make_pair(std::string(R"({"a":1})"), page));

    s.platform().evaluate_script(*s.webview(), "document.title = 'set by the shell'");
    EXPECT_TRUE(s.wait_until([&] { return s.eval("return document.title") == "\"set by the shell\""; }, 5s));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e

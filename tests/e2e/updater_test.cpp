// The update check in the real program: a local page in "main" asks a loopback HTTPS update
// server; the hosted page is refused.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/harness.h"
#include "e2e/updater_session.h"
#include "support/peers.h"
#include "support/signing.h"
#include "updater/service.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

using Value = nlohmann::json;
using kv::testing::Peer;
using kv::testing::TestCerts;

constexpr const char* kPage = "<!doctype html><html><head><title>Local</title></head><body></body></html>";

// The update endpoint on `server`, trusted through the test CA.
SessionOptions updater_options(const TempDir& root, const std::string& url, const Peer& server) {
  auto options = session_options(root.path(), url);
  options.adjust_context = [&server](AppContext& context) {
    context.config.plugins["updater"]["endpoints"] =
        Json::array({server.origin("https") + "/api/v1/desktop-update/{{target}}/{{current_version}}"});
  };
  options.adjust_builder = [](Builder& builder) {
    for (const auto& service : builder.services())
      if (auto* updater = dynamic_cast<updater::UpdaterService*>(service.get()))
        updater->trust_only_for_tests(TestCerts::get().ca);
  };
  options.on_built = [](Shell& shell) {
    shell.windows().set_asset_handler(
        [](platform::WebviewId, platform::SchemeRequest, platform::SchemeResponder respond) {
          platform::SchemeResponse response;
          response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
          response.body.assign(kPage, kPage + std::char_traits<char>::length(kPage));
          respond(std::move(response));
        });
  };
  return options;
}

class UpdaterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace(Peer::serve(scratch_.path(), &TestCerts::get().good));
    server_->set_routes(
        {{"/api/v1/desktop-update/linux/0.1.0",
          {{"body", R"({"version": "v0.2.0", "notes": "Faster", "pub_date": "2024-05-01T12:00:00+02:00",
                        "url": "https://127.0.0.1/pkg.deb", "signature": "sig"})"}}}});
  }

  kv::testing::ScratchDir scratch_;
  std::optional<Peer> server_;
};

TEST_F(UpdaterEndToEnd, LocalPageGetsUpdateMetadataAndClosesTheHandle) {
  TempDir root;
  const int code =
      Session::run(updater_options(root, "app://localhost/index.html", *server_), [&](Session& s) {
        const Value out = Value::parse(s.eval(R"(
      const b = __KESTRAVO_INTERNALS__;
      const update = await b.invoke('plugin:updater|check', { headers: [['X-Client', 'e2e']] });
      const closed = await b.invoke('plugin:resources|close', { rid: update.rid });
      const again = await b.invoke('plugin:resources|close', { rid: update.rid }).catch((e) => e);
      return { keys: Object.keys(update), update, closed, again };)",
                                              20s));
        EXPECT_EQ(out["keys"],
                  Value::parse(R"(["rid", "currentVersion", "version", "date", "body", "rawJson"])"));
        EXPECT_EQ(out["update"]["currentVersion"], "0.1.0");
        EXPECT_EQ(out["update"]["version"], "0.2.0");
        EXPECT_EQ(out["update"]["date"], "2024-05-01T12:00:00+02:00");
        EXPECT_EQ(out["update"]["body"], "Faster");
        EXPECT_EQ(out["update"]["rawJson"]["version"], "v0.2.0");
        EXPECT_TRUE(out["closed"].is_null());
        EXPECT_EQ(
            out["again"],
            "The resource id " + std::to_string(out["update"]["rid"].get<std::uint32_t>()) + " is invalid.");
      });
  EXPECT_EQ(code, 0);
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/v1/desktop-update/linux/0.1.0");
}

// Two checks that a server never answers hold no command worker, and closing the window ends the
// process although they are still waiting (the default limits would wait a minute).
TEST_F(UpdaterEndToEnd, StalledChecksLeaveOtherCallsAnsweredAndTheExitPrompt) {
  server_->set_routes({{"/api/v1/desktop-update/linux/0.1.0", {{"hang", true}}}});
  TempDir root;
  std::chrono::steady_clock::time_point closing;
  const int code =
      Session::run(updater_options(root, "app://localhost/index.html", *server_), [&](Session& s) {
        s.eval(R"(
      const b = __KESTRAVO_INTERNALS__;
      window.checks = [b.invoke('plugin:updater|check'), b.invoke('plugin:updater|check')];
      return null;)");
        ASSERT_TRUE(s.wait_until([&] { return server_->requests().size() == 2; }, 20s));
        EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|name')", 10s),
                  "\"Kestravo\"");
        EXPECT_EQ(
            s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:nope|x').catch(() => 'refused')", 10s),
            "\"refused\"");
        closing = std::chrono::steady_clock::now();
      });
  EXPECT_EQ(code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 20s);  // no hang: well inside the minute
}

TEST_F(UpdaterEndToEnd, HostedPageIsRefused) {
  TempDir root;
  Peer host = Peer::serve(scratch_.path());
  host.set_routes({{"/remote.html", {{"body", kPage}, {"headers", {{"Content-Type", "text/html"}}}}}});
  const int code =
      Session::run(updater_options(root, host.origin() + "/remote.html", *server_), [&](Session& s) {
        EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:updater|check')"
                         ".catch((e) => e)"),
                  "\"Command plugin:updater|check not allowed by ACL\"");
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(server_->requests().empty());
}

// Progress messages that queue up while the UI thread is busy reach the page together, yet each on
// its own to the channel callback, even one that throws: Started, Progress messages summing to the
// body, Finished and the end record, in order.
TEST_F(UpdaterEndToEnd, ProgressThatQueuesUpArrivesTogetherInOrder) {
  constexpr std::size_t kSize = std::size_t{8} << 20;
  kv::testing::write_file(scratch_.path() / "package", std::string(kSize, 'a'));
  const kv::testing::SigningKey key(scratch_.path(), "release");
  const Value manifest = {{"version", "0.2.0"},
                          {"url", server_->origin("https") + "/package"},
                          {"signature", key.sign(scratch_.path() / "package")}};
  // The package's answer waits a second: time to hold the UI thread before the first chunk.
  server_->set_routes({{"/api/v1/desktop-update/linux/0.1.0", {{"body", manifest.dump()}}},
                       {"/package", {{"stall", 1}, {"fill", {{"byte", "a"}, {"count", kSize}}}}}});
  TempDir root;
  const auto options = updater_session(root.path(), "app://localhost/index.html", server_->origin("https"),
                                       key.pubkey(), TestCerts::get().ca);
  const int code = Session::run(options, [&](Session& s) {
    // Each record notes the task it arrived in: a microtask moves the count on once a task ends.
    s.eval(R"(
      const b = __KESTRAVO_INTERNALS__;
      const update = await b.invoke('plugin:updater|check');
      window.seen = [];
      let task = 0, turning = false;
      const id = b.transformCallback((record) => {
        window.seen.push({index: record.index, end: !!record.end, message: record.message, task});
        if (!turning) {
          turning = true;
          queueMicrotask(() => { task++; turning = false; });
        }
        throw new Error('a page callback that throws');
      });
      window.download = b.invoke('plugin:updater|download', {rid: update.rid, onEvent: '__CHANNEL__:' + id});
      return null;)",
           20s);
    ASSERT_TRUE(s.wait_until([&] { return server_->requests().size() == 2; }, 20s));
    // The UI thread is held until the download has ended on its own thread.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (s.shell().background().running() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    const Value out = eval_json(s, "await window.download; return window.seen;", 30s);
    ASSERT_GE(out.size(), 4u) << out.dump();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const Value& record = out[i];
      EXPECT_EQ(record["index"], i);
      EXPECT_EQ(record["task"], out[0]["task"]) << "record " << i << " came in an evaluation of its own";
      if (i == 0) {
        EXPECT_EQ(record["message"], Value::parse(R"({"event":"Started","data":{"contentLength":)" +
                                                  std::to_string(kSize) + "}}"));
      } else if (i + 2 == out.size()) {
        EXPECT_EQ(record["message"], Value::parse(R"({"event":"Finished"})"));
      } else if (i + 1 == out.size()) {
        EXPECT_TRUE(record["end"].get<bool>());
      } else {
        EXPECT_EQ(record["message"]["event"], "Progress");
        sum += record["message"]["data"]["chunkLength"].get<std::uint64_t>();
      }
    }
    EXPECT_EQ(sum, kSize);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e

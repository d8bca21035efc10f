// The bridge wired into a shell on the platform double: page scripts, both transports, the invoke
// key, the access check, dispatch, replies and the channel-fetch command.
#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "app/builder.h"
#include "bridge/args.h"
#include "bridge/delivery.h"
#include "bridge/json_text.h"
#include "config/names.h"
#include "double/fake_platform.h"
#include "formats/text.h"
#include "kestravo/build_config.h"
#include "shell/shell.h"
#include "support/probe_service.h"
#include "support/stderr_log.h"
#include "window/window_manager.h"

namespace kv::bridge {
namespace {

using testing::FakePlatform;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// This platform's forms of the local and IPC origins.
const std::string kLocal = bridge::kLocalOrigin;
const std::string kIpc = bridge::kIpcOrigin;
constexpr const char* kRemote = "https://app.kestravo.com";

struct Reply {
  std::shared_ptr<std::promise<platform::SchemeResponse>> promise =
      std::make_shared<std::promise<platform::SchemeResponse>>();
  std::future<platform::SchemeResponse> future = promise->get_future();
};

std::string header(const platform::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<none>";
}
std::string body(const platform::SchemeResponse& response) {
  return {response.body.begin(), response.body.end()};
}

using testing::StderrLog;

constexpr std::string_view kWrongKey = "dropped a call whose invoke key did not match";
constexpr std::string_view kOtherFrame = "dropped a call from a frame of another origin";

class BridgeTest : public ::testing::Test {
 protected:
  void start(const std::function<void(AppContext&)>& adjust = {}) {
    AppContext context = make_app_context().value();
    testing::grant_probe(context);
    if (adjust) adjust(context);
    Builder builder;
    auto service = std::make_unique<testing::ProbeService>();
    probe = service.get();
    builder.service(std::move(service));
    auto built = builder.build(fake, std::move(context), {"kestravo"});
    ASSERT_TRUE(built) << built.error();
    shell = std::move(*built);
    ASSERT_TRUE(shell->windows().create_configured());
    webview = fake.webviews.begin()->first;
    options = &fake.webviews.begin()->second.options;
    std::smatch match;
    const std::string& transport = options->document_scripts.at(1).source;
    ASSERT_TRUE(std::regex_search(transport, match, std::regex(R"re(const invokeKey = "([^"]+)";)re")));
    key = match[1];
    // The start page (the hosted app) loads; then the test's own page, of the local origin.
    fake.run_posted();
    fake.load_page(webview, kLocal + "/index.html");
  }

  // Turns the double's loop until `condition` holds; false when it does not within a hang bound.
  bool until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      if (fake.run_posted() == 0) std::this_thread::sleep_for(1ms);
    }
    return condition();
  }

  platform::SchemeHandler ipc_handler() {
    for (const auto& [name, handler] : options->schemes)
      if (name == "ipc") return handler;
    return nullptr;
  }

  platform::SchemeRequest request(const std::string& command, const std::string& json = "{}",
                                  const std::string& origin = kLocal) {
    platform::SchemeRequest r;
    r.method = "POST";
    r.url = kIpc + "/" + command;  // the decoder percent-decodes; plain text is the same
    r.headers = {{"Content-Type", "application/json"},
                 {"Kestravo-Invoke-Key", key},
                 {"Origin", origin},
                 {"Kestravo-Callback", "1"},
                 {"Kestravo-Error", "2"}};
    r.body = std::make_shared<platform::BytesBody>(Bytes(json.begin(), json.end()));
    return r;
  }

  // Sends a request; the reply may come from a worker thread.
  Reply send(platform::SchemeRequest r, std::optional<platform::WebviewId> to = std::nullopt) {
    Reply reply;
    ipc_handler()(to.value_or(webview), std::move(r),
                  [promise = reply.promise](platform::SchemeResponse response) {
                    promise->set_value(std::move(response));
                  });
    return reply;
  }

  platform::SchemeResponse answer(platform::SchemeRequest r) {
    auto reply = send(std::move(r));
    if (reply.future.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return {};
    }
    return reply.future.get();
  }

  // Posts a message and returns the scripts evaluated in reply, waiting for `count` of them.
  std::vector<std::string> post(const std::string& text, const std::string& page_url, std::size_t count = 1) {
    auto& evaluated = fake.webviews.at(webview).evaluated;
    const std::size_t before = evaluated.size();
    options->on_message(webview, text, page_url);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (evaluated.size() < before + count && std::chrono::steady_clock::now() < deadline) {
      if (fake.run_posted() == 0) std::this_thread::sleep_for(1ms);
    }
    return {evaluated.begin() + static_cast<std::ptrdiff_t>(before), evaluated.end()};
  }

  std::string message(const std::string& command, const std::string& payload = "{}", bool blocked = true,
                      const std::string& headers = "{}") {
    return R"({"__KESTRAVO_INVOKE_KEY__":")" + key + R"(","cmd":")" + command +
           R"(","callback":1,"error":2,)" + R"("payload":)" + payload +
           R"(,"options":{"customProtocolIpcBlocked":)" + (blocked ? "true" : "false") + R"(,"headers":)" +
           headers + "}}";
  }

  FakePlatform fake;
  std::unique_ptr<Shell> shell;
  testing::ProbeService* probe = nullptr;
  platform::WebviewId webview = 0;
  platform::WebviewOptions* options = nullptr;
  std::string key;
};

TEST_F(BridgeTest, PageScriptsInOrderForTheMainFrameOnly) {
  start([](AppContext& c) { c.config.security.freeze_prototype = true; });
  const auto& scripts = options->document_scripts;
  ASSERT_GE(scripts.size(), 4u);
  EXPECT_THAT(scripts[0].source, HasSubstr("'isKestravo'"));
  EXPECT_THAT(scripts[1].source, HasSubstr("'postMessage'"));
  EXPECT_THAT(scripts[2].source, HasSubstr(R"(currentWindow: { label: "main" })"));
  EXPECT_THAT(scripts[2].source, HasSubstr(R"(currentWebview: { label: "main" })"));
  EXPECT_THAT(scripts[3].source, StartsWith("Object.freeze(Object.prototype);\n"));
  EXPECT_THAT(scripts[3].source, HasSubstr("{ pattern: \"brownfield\" }"));
  EXPECT_LT(scripts[3].source.find("'__KESTRAVO_PATTERN__'"), scripts[3].source.find("'ipc'"));
  EXPECT_LT(scripts[3].source.find("'ipc'"), scripts[3].source.find("'invoke'"));
  EXPECT_EQ(key.size(), 20u);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_TRUE(scripts[i].main_frame_only) << i;
    // Only the relay runs in the bridge's own world, where alone the message handler exists.
    EXPECT_EQ(scripts[i].world, i + 1 == scripts.size() ? "kestravo-bridge" : "") << i;
    if (i != 1) {
      EXPECT_EQ(scripts[i].source.find(key), std::string::npos) << "the key leaks into script " << i;
    }
  }
  EXPECT_THAT(scripts.back().source, HasSubstr("handlers.ipc"));
  EXPECT_TRUE(ipc_handler());
  EXPECT_TRUE(options->on_message);
  EXPECT_EQ(options->message_world, "kestravo-bridge");
}

TEST_F(BridgeTest, NoPrototypeFreezeUnlessConfigured) {
  start();
  EXPECT_EQ(options->document_scripts[3].source.find("Object.freeze(Object.prototype)"), std::string::npos);
}

TEST_F(BridgeTest, AppModuleOverTheScheme) {
  start();
  const std::pair<std::string, Json> cases[] = {
      {"plugin:app|version", "0.1.0"},
      {"plugin:app|name", "Kestravo"},
      {"plugin:app|identifier", "com.kestravo.desktop"},
      {"plugin:app|bundle_type",
       std::string_view(build::kBundleType).empty() ? Json(nullptr) : Json(build::kBundleType)},
      {"plugin:app|kestravo_version", build::kVersion},
  };
  for (const auto& [command, expected] : cases) {
    auto response = answer(request(command));
    EXPECT_EQ(response.status, 200) << command;
    EXPECT_EQ(header(response, "Content-Type"), "application/json") << command;
    EXPECT_EQ(header(response, "Kestravo-Response"), "ok") << command;
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*") << command;
    EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), "Kestravo-Response") << command;
    EXPECT_EQ(Json::parse(body(response)), expected) << command;
  }
}

TEST_F(BridgeTest, PreflightMethodWebviewAndDecodingAnswers) {
  start();
  auto options_request = request("plugin:app|version");
  options_request.method = "OPTIONS";
  auto preflight = answer(options_request);
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(preflight, "Content-Type"), "<none>");
  EXPECT_TRUE(preflight.body.empty());

  auto get = request("plugin:app|version");
  get.method = "GET";
  auto refused = answer(get);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(header(refused, "Content-Type"), "text/plain");
  EXPECT_EQ(body(refused), "only POST and OPTIONS are allowed");
  EXPECT_EQ(header(refused, "Kestravo-Response"), "<none>");

  auto reply = send(request("plugin:app|version"), webview + 100);
  ASSERT_EQ(reply.future.wait_for(5s), std::future_status::ready);
  auto orphan = reply.future.get();
  EXPECT_EQ(orphan.status, 500);
  EXPECT_EQ(body(orphan), "failed to acquire webview reference");

  auto bad = request("plugin:app|version");
  bad.headers.erase(bad.headers.begin() + 2);  // Origin
  auto undecodable = answer(bad);
  EXPECT_EQ(undecodable.status, 500);
  EXPECT_EQ(header(undecodable, "Content-Type"), "text/plain");
  EXPECT_EQ(body(undecodable), "missing Origin header");
}

TEST_F(BridgeTest, RemotePagesAreRefusedEveryGrantedKey) {
  start();
  fake.load_page(webview, std::string(kRemote) + "/home");
  const auto& table = shell->context().access_table;
  std::size_t granted = 0;
  for (const auto& [command, grants] : table) {
    if (command.starts_with("plugin:probe|")) continue;
    ++granted;
    auto response = answer(request(command, "{}", kRemote));
    EXPECT_EQ(header(response, "Kestravo-Response"), "error") << command;
    EXPECT_EQ(Json::parse(body(response)), "Command " + command + " not allowed by ACL");
  }
  EXPECT_EQ(granted, 109u);
}

TEST_F(BridgeTest, DispatchOutcomes) {
  start();
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // command, origin, error text ("" = success)
      {"plugin:app|app_hide", kLocal, "Command plugin:app|app_hide not allowed by ACL"},  // not in the table
      {"plugin:nothing|at_all", kLocal, "Command plugin:nothing|at_all not allowed by ACL"},
      {"plugin:tray|new", kLocal, "Command new not found"},  // granted, but no tray module
      {"plugin:app|register_listener", kLocal, "Command register_listener not found"},
      {"hello", kLocal, "Command hello not found"},  // application command: unchecked, none registered
      {"hello", kRemote, "Command hello not found"},
      {"plugin:__KESTRAVO_CHANNEL__|fetch", kRemote, "missing channel id header"},  // never checked
      {"plugin:probe|throws", kLocal, "probe threw"},
      {"plugin:app|version", kIpc, ""},  // the IPC origin counts as local
  };
  for (const auto& [command, origin, error] : cases) {
    fake.load_page(webview, origin + "/index.html");  // the engine names the page's own origin
    auto response = answer(request(command, "{}", origin));
    if (error.empty()) {
      EXPECT_EQ(header(response, "Kestravo-Response"), "ok") << command;
    } else {
      EXPECT_EQ(header(response, "Kestravo-Response"), "error") << command;
      EXPECT_EQ(Json::parse(body(response)), error) << command << " from " << origin;
    }
  }
}

TEST_F(BridgeTest, LocalPageInAnotherWindowIsRefused) {
  start([](AppContext& c) { c.config.windows[0].label = "other"; });
  EXPECT_THAT(options->document_scripts[2].source, HasSubstr(R"(label: "other")"));
  for (const char* command : {"plugin:app|version", "plugin:window|inner_size", "plugin:probe|json"}) {
    auto response = answer(request(command));
    EXPECT_EQ(Json::parse(body(response)), std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST_F(BridgeTest, ArgumentDecodingMessages) {
  start();
  auto missing = answer(request("plugin:probe|json", "{}"));
  EXPECT_EQ(Json::parse(body(missing)),
            "invalid args `size` for command `json`: command json missing required key size");
  auto ill_typed = answer(request("plugin:probe|json", R"({"size":"x"})"));
  EXPECT_EQ(Json::parse(body(ill_typed)),
            "invalid args `size` for command `json`: invalid type: string \"x\", expected u32");
  auto raw_request = request("plugin:probe|json", "\x01");
  raw_request.headers[0].second = "application/octet-stream";
  auto raw = answer(raw_request);
  EXPECT_EQ(
      Json::parse(body(raw)),
      "invalid args `size` for command `json`: command json expected a value for key size but the IPC call "
      "used a bytes payload");
  auto channel = answer(request("plugin:probe|stream", R"({"onEvent":"nope"})"));
  EXPECT_EQ(
      Json::parse(body(channel)),
      "invalid args `onEvent` for command `stream`: invalid channel value `nope`, expected a string in the "
      "`__CHANNEL__:ID` format");
}

TEST_F(BridgeTest, RawResultsCrossTheSchemeAsOctetStreams) {
  start();
  auto response = answer(request("plugin:probe|raw", R"({"size":3})"));
  EXPECT_EQ(header(response, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(response, "Kestravo-Response"), "ok");
  EXPECT_EQ(response.body, (Bytes{0, 1, 2}));
}

TEST_F(BridgeTest, WrongInvokeKeyGetsNoReplyOnEitherTransport) {
  start();
  StderrLog log;
  std::vector<Reply> replies;
  const std::string wrong_keys[] = {"x", std::string(20, 'x'), key.substr(0, 19) + "?", ""};
  for (const std::string& wrong : wrong_keys) {
    auto r = request("plugin:app|version");
    r.headers[1].second = wrong;
    replies.push_back(send(std::move(r)));

    std::string text = message("plugin:app|version");
    text.replace(text.find(key), key.size(), wrong);
    options->on_message(webview, text, kLocal);
  }
  // Each call is refused, and only then is it certain that no reply is on its way.
  EXPECT_TRUE(until([&] { return log.count(kWrongKey) == 2 * std::size(wrong_keys); }))
      << log.count(kWrongKey);
  fake.run_posted();
  for (auto& reply : replies) EXPECT_EQ(reply.future.wait_for(0ms), std::future_status::timeout);
  EXPECT_TRUE(fake.webviews.at(webview).evaluated.empty());
}

TEST_F(BridgeTest, PostedMessages) {
  start();
  EXPECT_EQ(post(message("plugin:app|version"), kLocal + "/index.html"),
            std::vector<std::string>{"window.__KESTRAVO_INTERNALS__.runCallback(1, \"0.1.0\")"});
  EXPECT_EQ(
      post(message("plugin:app|version"), "https://app.kestravo.com/home"),
      std::vector<std::string>{
          "window.__KESTRAVO_INTERNALS__.runCallback(2, \"Command plugin:app|version not allowed by ACL\")"});
  auto undecodable = post(R"({"cmd":1})", kLocal);
  ASSERT_EQ(undecodable.size(), 1u);
  EXPECT_THAT(undecodable[0], StartsWith("console.error(\"JSON error: invalid type: integer `1`"));
  auto raw = post(message("plugin:probe|raw", R"({"size":2})"), kLocal);
  EXPECT_EQ(raw, std::vector<std::string>{"window.__KESTRAVO_INTERNALS__.runCallback(1, [0,1])"});
}

TEST_F(BridgeTest, ResponseChannelDataIsFetchedOnce) {
  start();
  // Flag clear: a large array result is stored and the page is told to fetch it.
  auto scripts = post(message("plugin:probe|json", R"({"size":8192})", false), kLocal);
  ASSERT_EQ(scripts.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(scripts[0], match, std::regex(R"re("Kestravo-Channel-Id":"(\d+)")re")))
      << scripts[0];
  const std::string data_id = match[1];

  auto fetch = request("plugin:__KESTRAVO_CHANNEL__|fetch", "null");
  fetch.headers.emplace_back("Kestravo-Channel-Id", data_id);
  auto first = answer(fetch);
  EXPECT_EQ(header(first, "Kestravo-Response"), "ok");
  EXPECT_EQ(first.body.size(), 8192u);
  auto second = answer(fetch);
  EXPECT_EQ(header(second, "Kestravo-Response"), "error");
  EXPECT_EQ(Json::parse(body(second)), "data not found");

  // Just below the threshold it comes inline.
  auto inline_scripts = post(message("plugin:probe|json", R"({"size":8191})", false), kLocal);
  ASSERT_EQ(inline_scripts.size(), 1u);
  EXPECT_THAT(inline_scripts[0], StartsWith("window.__KESTRAVO_INTERNALS__.runCallback(1, [\"aaa"));
}

TEST_F(BridgeTest, PageChannelMessagesAndEnd) {
  start();
  auto response = answer(request("plugin:probe|stream", R"({"onEvent":"__CHANNEL__:5"})"));
  EXPECT_EQ(body(response), "null");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  auto& evaluated = fake.webviews.at(webview).evaluated;
  while (evaluated.empty() && std::chrono::steady_clock::now() < deadline) {
    if (fake.run_posted() == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(evaluated,
            std::vector<std::string>{"window.__KESTRAVO_INTERNALS__.runCallback(5, {end: true, index: 0})"});

  evaluated.clear();
  answer(
      request("plugin:probe|stream", R"({"onEvent":"__CHANNEL__:6","messages":[{"value":0},{"value":1}]})"));
  while (evaluated.size() < 3 && std::chrono::steady_clock::now() < deadline + 5s) {
    if (fake.run_posted() == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(evaluated, (std::vector<std::string>{
                           "window.__KESTRAVO_INTERNALS__.runCallback(6, {message: 0, index: 0})",
                           "window.__KESTRAVO_INTERNALS__.runCallback(6, {message: 1, index: 1})",
                           "window.__KESTRAVO_INTERNALS__.runCallback(6, {end: true, index: 2})",
                       }));
}

// Messages that queue up while the UI thread is busy reach the page together, in the order sent,
// the reply and the end record after them; values too large to inline keep their place as fetches.
// A burst past the byte bound of one evaluation takes more evaluations, never another order.
TEST_F(BridgeTest, DeliveriesThatQueueUpRunTogetherInOrder) {
  start();
  struct Case {
    const char* name;
    std::size_t count;           // messages
    std::uint32_t inline_bytes;  // 0: progress records {"chunkLength": n}; else JSON of this size
    bool one_evaluation;
  };
  const Case cases[] = {
      {"progress records, two of them stored", 500, 0, true},
      {"more than one evaluation holds", 300, 8000, false},
  };
  std::uint32_t next_data_id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json messages = Json::array();
    std::vector<std::string> expected;
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < c.count; ++i) {
      const auto index = static_cast<std::uint32_t>(i);
      if (c.inline_bytes) {
        messages.push_back({{"json", c.inline_bytes}});
        expected.push_back(run_callback(6, "{message: " + testing::ProbeService::array_text(c.inline_bytes) +
                                               ", index: " + std::to_string(i) + "}"));
      } else if (i == 100 || i == 300) {
        messages.push_back(i == 100 ? Json{{"json", 8192}} : Json{{"raw", 1024}});
        expected.push_back(fetch_script(6, next_data_id++, index));
      } else {
        const Json progress = {{"chunkLength", 1000 + i}};
        sent += 1000 + i;
        messages.push_back({{"value", progress}});
        expected.push_back(
            run_callback(6, "{message: " + dump_json(progress) + ", index: " + std::to_string(i) + "}"));
      }
    }
    expected.push_back(run_callback(1, "null"));
    expected.push_back(run_callback(6, "{end: true, index: " + std::to_string(c.count) + "}"));

    auto& view = fake.webviews.at(webview);
    view.evaluated.clear();
    view.evaluations.clear();
    // The loop does not turn while the command runs: everything it sends queues up.
    options->on_message(
        webview,
        message("plugin:probe|stream", dump_json(Json{{"onEvent", "__CHANNEL__:6"}, {"messages", messages}})),
        kLocal + "/index.html");
    ASSERT_TRUE([&] {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!shell->workers().idle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      return shell->workers().idle();
    }());
    fake.run_posted();
    EXPECT_EQ(view.evaluated, expected);
    if (!c.inline_bytes) {
      std::uint64_t received = 0;
      for (const auto& script : view.evaluated) {
        std::smatch match;
        if (std::regex_search(script, match, std::regex(R"re(\{"chunkLength":(\d+)\})re")))
          received += std::stoull(match[1]);
      }
      EXPECT_EQ(received, sent);
    }
    if (c.one_evaluation) {
      EXPECT_EQ(view.evaluations, std::vector<std::size_t>{expected.size()});
    } else {
      // Each evaluation stays within the bound.
      ASSERT_GT(view.evaluations.size(), 1u);
      std::size_t first = 0;
      for (const auto n : view.evaluations) {
        std::size_t bytes = 0;
        for (std::size_t i = first; i < first + n; ++i) bytes += view.evaluated[i].size();
        EXPECT_LE(bytes, kMaxEvaluationBytes);
        first += n;
      }
    }
  }
}

TEST_F(BridgeTest, DeliveryToAGoneWebviewIsDropped) {
  start();
  ASSERT_EQ(fake.pending(), 0u);
  options->on_message(webview, message("plugin:app|version"), kLocal);
  // The reply is on its way to the loop when the webview goes.
  ASSERT_TRUE(until([&] { return fake.pending() > 0; }));
  shell->windows().destroy("main");
  fake.run_posted();
  EXPECT_TRUE(fake.webviews.at(webview).evaluated.empty());
  EXPECT_TRUE(fake.webviews.at(webview).evaluated_after_destroy.empty());
}

// The invoke key is compared before the body is looked at: a wrong-key request with a body that
// does not parse gets no answer at all, and a body is decoded on the worker pool, not on the
// thread that received the request.
TEST_F(BridgeTest, KeyIsComparedBeforeTheBodyIsDecodedOffTheUiThread) {
  start();
  auto wrong = request("plugin:app|version", "{not json");
  wrong.headers[1].second = std::string(20, 'x');
  StderrLog log;
  auto silent = send(std::move(wrong));
  EXPECT_EQ(log.count(kWrongKey), 1u);
  EXPECT_EQ(silent.future.wait_for(0ms), std::future_status::timeout);

  std::promise<std::thread::id> answered_on;
  auto on = answered_on.get_future();
  ipc_handler()(webview, request("plugin:app|version", "{not json"),
                [&answered_on](platform::SchemeResponse response) {
                  EXPECT_EQ(response.status, 500);
                  answered_on.set_value(std::this_thread::get_id());
                });
  ASSERT_EQ(on.wait_for(5s), std::future_status::ready);
  EXPECT_NE(on.get(), std::this_thread::get_id());
}

// Requests refused in silence are held, at most kMaxParked and kMaxParkedBytes of body per webview:
// past that the oldest are answered with an error, and a committed navigation lets all of them go.
TEST_F(BridgeTest, SilentlyRefusedRequestsAreBoundedAndReleasedOnNavigation) {
  start();
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < kMaxParked + 1; ++i) {
    auto r = request("plugin:app|version", std::string(1024, ' ') + "{}");
    r.headers[1].second = std::string(20, 'x');
    replies.push_back(send(std::move(r)));
  }
  ASSERT_EQ(replies[0].future.wait_for(1s), std::future_status::ready);
  const auto oldest = replies[0].future.get();
  EXPECT_EQ(oldest.status, 500);
  EXPECT_EQ(body(oldest), "call dropped");
  for (std::size_t i = 1; i < replies.size(); ++i)
    EXPECT_EQ(replies[i].future.wait_for(0ms), std::future_status::timeout) << i;

  fake.load_page(webview, kLocal + "/next.html");
  for (std::size_t i = 1; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].future.wait_for(1s), std::future_status::ready) << i;
    EXPECT_EQ(body(replies[i].future.get()), "call dropped");
  }
  // Bodies count once a worker has measured them: past the byte bound the oldest goes.
  auto ready = [&](Reply& reply) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (reply.future.wait_for(0ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
      if (fake.run_posted() == 0) std::this_thread::sleep_for(1ms);
    return reply.future.wait_for(0ms) == std::future_status::ready;
  };
  std::vector<Reply> sized;
  for (int i = 0; i < 3; ++i) {
    auto r = request("plugin:app|version", std::string(kMaxParkedBytes * 2 / 5, ' ') + "{}");
    r.headers[1].second = std::string(20, 'x');
    sized.push_back(send(std::move(r)));
  }
  ASSERT_TRUE(ready(sized[0]));
  EXPECT_EQ(body(sized[0].future.get()), "call dropped");
  EXPECT_EQ(sized[1].future.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(sized[2].future.wait_for(0ms), std::future_status::timeout);
  fake.load_page(webview, kLocal + "/third.html");

  // A body beyond the byte bound is let go as soon as a worker has measured it, and the body is
  // never read; the new page is served as before.
  struct Unread : platform::SchemeBody {
    Result<std::optional<Bytes>> read(std::size_t) override {
      ADD_FAILURE() << "a refused body was read";
      return std::optional<Bytes>();
    }
    std::size_t length_up_to(std::size_t limit) override { return limit + 1; }
  };
  auto big = request("plugin:app|version");
  big.headers[1].second = std::string(20, 'x');
  big.body = std::make_shared<Unread>();
  auto big_reply = send(std::move(big));
  ASSERT_TRUE(ready(big_reply));
  EXPECT_EQ(body(big_reply.future.get()), "call dropped");
  EXPECT_EQ(body(answer(request("plugin:app|version"))), "\"0.1.0\"");
}

// Replies, page-channel messages and stored channel data belong to the page load that made the
// call: after a navigation they reach neither the next page nor its fetches.
TEST_F(BridgeTest, RepliesOfAPageLoadDoNotReachTheNextOne) {
  start();
  fake.load_page(webview, kLocal + "/a.html");
  // Stored channel data of page A.
  auto stored = post(message("plugin:probe|json", R"({"size":8192})", false), kLocal);
  ASSERT_EQ(stored.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(stored[0], match, std::regex(R"re("Kestravo-Channel-Id":"(\d+)")re")));
  const std::string data_id = match[1];
  // A reply and a channel message on their way while A navigates to B.
  options->on_message(
      webview, message("plugin:probe|later", R"({"ms":300,"value":"for A","onEvent":"__CHANNEL__:9"})"),
      kLocal);
  fake.load_page(webview, kLocal + "/b.html");
  ASSERT_TRUE(until([&] { return probe->later_done == 1; }));
  fake.run_posted();
  EXPECT_EQ(fake.webviews.at(webview).evaluated, stored);

  auto fetch = request("plugin:__KESTRAVO_CHANNEL__|fetch", "null");
  fetch.headers.emplace_back("Kestravo-Channel-Id", data_id);
  EXPECT_EQ(Json::parse(body(answer(fetch))), "data not found");
  // B's own calls are answered.
  EXPECT_EQ(post(message("plugin:app|version"), kLocal),
            std::vector<std::string>{"window.__KESTRAVO_INTERNALS__.runCallback(1, \"0.1.0\")"});
}

// Over the IPC scheme the engine names the requesting frame's origin: a frame of another origin
// than the committed page gets nothing, not even with the key.
TEST_F(BridgeTest, SchemeRequestsFromAnotherOriginThanThePageGetNothing) {
  start();
  StderrLog log;
  fake.load_page(webview, kLocal + "/index.html");
  auto from_frame = send(request("plugin:app|version", "{}", "https://frame.example"));
  EXPECT_EQ(log.count(kOtherFrame), 1u);
  EXPECT_EQ(from_frame.future.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(body(answer(request("plugin:app|version", "{}", kLocal))), "\"0.1.0\"");

  fake.load_page(webview, "https://app.kestravo.com/home");
  EXPECT_EQ(Json::parse(body(answer(request("plugin:app|version", "{}", kRemote)))),
            "Command plugin:app|version not allowed by ACL");
  auto from_local = send(request("plugin:app|version", "{}", kLocal));
  EXPECT_EQ(log.count(kOtherFrame), 2u);
  EXPECT_EQ(from_local.future.wait_for(0ms), std::future_status::timeout);
}

// ---- Hostile input at the page boundary: each a clear error or a clean answer -------------------

// What a scheme request came back with: its status and its text, or "ok "/"error " and the JSON.
std::string outcome(const platform::SchemeResponse& response) {
  if (response.status != 200) return std::to_string(response.status) + " " + body(response);
  return header(response, "Kestravo-Response") + " " + Json::parse(body(response)).dump();
}

TEST_F(BridgeTest, HostileSchemeRequestsGetAClearAnswer) {
  start();
  using Change = std::function<void(platform::SchemeRequest&)>;
  auto set_header = [](std::string name, std::string value) {
    return [name, value](platform::SchemeRequest& r) {
      for (auto& [key, v] : r.headers)
        if (key == name) v = value;
    };
  };
  auto path = [](std::string command) {
    return [command](platform::SchemeRequest& r) { r.url = kIpc + "/" + command; };
  };
  auto json_body = [](std::string text) {
    return [text](platform::SchemeRequest& r) {
      r.body = std::make_shared<platform::BytesBody>(Bytes(text.begin(), text.end()));
    };
  };
  const std::string version = "plugin%3Aapp%7Cversion";
  const std::string refused = R"(error "Command plugin:app|version)";
  const std::tuple<std::string, Change, std::string> cases[] = {
      // Invalid UTF-8 and percent-encoding errors in the command path: the name is taken as it
      // decodes, so it is refused, and the message comes back as valid JSON text (checked below).
      {"%FF at the end", path(version + "%FF"), refused},
      {"raw bytes", path(version + "\xC3\x28"), refused},
      {"encoded surrogate", path(version + "%ED%A0%80"), refused},
      {"encoded NUL", path(version + "%00"), refused + "\\u0000 not allowed by ACL\""},
      {"lone %", path(version + "%"), refused + "% not allowed by ACL\""},
      {"% and one digit", path(version + "%4"), refused + "%4 not allowed by ACL\""},
      {"% and no hex", path(version + "%zz"), refused + "%zz not allowed by ACL\""},
      {"truncated sequence", path(version + "%E2%82"), refused},
      {"encoded letter", path("plugin%3Aapp%7C%76ersion"), R"(ok "0.1.0")"},
      {"double encoding", path("plugin%253Aapp%257Cversion"),
       R"(error "Command plugin%3Aapp%7Cversion not found")"},
      // Invalid UTF-8 and lone surrogates in the JSON body: the parser's message, status 500.
      {"body: invalid byte", json_body("{\"size\":\"\xFF\"}"), "500 [json.exception.parse_error.101]"},
      {"body: lone high surrogate", json_body(R"({"size":"\ud800"})"),
       "500 [json.exception.parse_error.101]"},
      {"body: lone low surrogate", json_body(R"({"size":"\udc00x"})"),
       "500 [json.exception.parse_error.101]"},
      {"body: surrogate key", json_body(R"({"\udbff":1})"), "500 [json.exception.parse_error.101]"},
      // Header values that are not visible ASCII.
      {"invoke key", set_header("Kestravo-Invoke-Key", "\xFF"),
       "500 Kestravo invoke key header value must be a string"},
      {"origin", set_header("Origin", kLocal + "\xC3\xA9"), "500 Origin header value must be a string"},
      {"callback", set_header("Kestravo-Callback", "\xD9\xA1"),
       "500 Kestravo callback header value must be a string"},
      {"error", set_header("Kestravo-Error", "1\xED\xA0\x80"),
       "500 Kestravo error header value must be a string"},
      // An unreadable content type means raw bytes, which the command then refuses by name.
      {"content type", set_header("Content-Type", "application/json\xFF"),
       "error \"invalid args `size` for command `json`: command json expected a value for key size but the "
       "IPC call "
       "used a bytes payload\""},
      // A callback id of 2^53 (the largest exact page number) is no 32-bit id.
      {"callback 2^53", set_header("Kestravo-Callback", "9007199254740992"),
       "500 Kestravo callback header value must be a numeric string"},
      {"error 2^53", set_header("Kestravo-Error", "9007199254740992"),
       "500 Kestravo error header value must be a numeric string"},
      // Channel data that was never stored, and a page channel that was never issued.
      {"fetch: never stored",
       [](platform::SchemeRequest& r) {
         r.url = kIpc + "/plugin%3A__KESTRAVO_CHANNEL__%7Cfetch";
         r.headers.emplace_back("Kestravo-Channel-Id", "4294967295");
       },
       R"(error "data not found")"},
      {"fetch: id 2^53",
       [](platform::SchemeRequest& r) {
         r.url = kIpc + "/plugin%3A__KESTRAVO_CHANNEL__%7Cfetch";
         r.headers.emplace_back("Kestravo-Channel-Id", "9007199254740992");
       },
       R"(error "missing channel id header")"},
      {"channel never issued",
       [&](platform::SchemeRequest& r) {
         r = request("plugin:probe|stream",
                     R"({"onEvent":"__CHANNEL__:4294967295","messages":[{"value":1}]})");
       },
       "ok null"},
  };
  for (const auto& [name, change, expected] : cases) {
    auto r = request("plugin:probe|json", R"({"size":8})");
    change(r);
    const auto response = answer(std::move(r));
    const std::string seen = outcome(response);
    EXPECT_TRUE(seen.starts_with(expected)) << name << ": " << seen;
    if (response.status == 200) {
      EXPECT_TRUE(formats::is_valid_utf8(body(response))) << name;
    }
  }
}

// How fast is bench/'s question; here only that it ends.
TEST_F(BridgeTest, TenThousandHeadersAreRead) {
  start();
  auto r = request("plugin:app|version");
  platform::Headers many;
  for (int i = 0; i < 10000; ++i) many.emplace_back("X-Filler-" + std::to_string(i), std::string(20, 'v'));
  r.headers.insert(r.headers.begin(), many.begin(), many.end());
  // Repeats of the id headers after the real ones: the first of a name counts.
  for (int i = 0; i < 1000; ++i) r.headers.emplace_back("kestravo-callback", "x");
  auto reply = send(std::move(r));
  ASSERT_EQ(reply.future.wait_for(120s), std::future_status::ready) << "hangs";
  EXPECT_EQ(outcome(reply.future.get()), R"(ok "0.1.0")");

  Json headers = Json::object();
  for (int i = 0; i < 10000; ++i) headers["X-Filler-" + std::to_string(i)] = "v";
  EXPECT_EQ(post(message("plugin:app|version", "{}", true, headers.dump()), kLocal),
            std::vector<std::string>{"window.__KESTRAVO_INTERNALS__.runCallback(1, \"0.1.0\")"});
}

// Over the IPC scheme the access check answers before the body: a refused call's body is neither
// read nor measured, whatever it holds; a granted call's body is read under its kind's limit.
TEST_F(BridgeTest, RefusedSchemeCallsAreAnsweredBeforeTheirBodies) {
  start();
  // Records what the bridge asked of the body: the limit it was read with, "measured", or nothing.
  struct Body : platform::SchemeBody {
    std::shared_ptr<std::string> asked = std::make_shared<std::string>("unread");
    std::optional<Bytes> bytes;  // nothing: longer than any limit
    Result<std::optional<Bytes>> read(std::size_t limit) override {
      *asked = std::to_string(limit);
      return bytes;
    }
    std::size_t length_up_to(std::size_t limit) override {
      *asked = "measured";
      return limit + 1;
    }
  };
  struct Case {
    std::string origin, command, content_type;
    std::optional<std::string> body;
    std::string outcome, asked;
  };
  const std::string json_limit = std::to_string(kMaxJsonBody), raw_limit = std::to_string(kMaxRawBody);
  const std::string refused = R"(error "Command plugin:app|version not allowed by ACL")";
  const Case cases[] = {
      {kRemote, "plugin:app|version", "application/json", "{\"a\":[0,0,0]}", refused, "unread"},
      {kRemote, "plugin:app|version", "application/json", "{not json", refused, "unread"},
      {kRemote, "plugin:app|version", "application/json", std::nullopt, refused, "unread"},
      {kRemote, "plugin:app|version", "application/octet-stream", std::nullopt, refused, "unread"},
      {kLocal, "plugin:app|version", "application/json", "{\"a\":[0,0,0]}", R"(ok "0.1.0")", json_limit},
      {kLocal, "plugin:app|version", "application/octet-stream", "abc", R"(ok "0.1.0")", raw_limit},
      {kLocal, "plugin:app|version", "application/json", std::nullopt, "500 " + body_too_large(true),
       json_limit},
      {kLocal, "plugin:app|version", "application/octet-stream", std::nullopt, "500 " + body_too_large(false),
       raw_limit},
      // What the headers alone decide still comes first.
      {kRemote, "plugin:app|version", "text/plain", "{}", "500 content type text/plain is not implemented",
       "unread"},
  };
  for (const auto& c : cases) {
    auto r = request(c.command, "", c.origin);
    for (auto& [name, value] : r.headers)
      if (name == "Content-Type") value = c.content_type;
    auto recording = std::make_shared<Body>();
    if (c.body) recording->bytes = Bytes(c.body->begin(), c.body->end());
    const auto asked = recording->asked;
    r.body = std::move(recording);
    fake.load_page(webview, c.origin + "/index.html");
    EXPECT_EQ(outcome(answer(std::move(r))), c.outcome) << c.origin << " " << c.content_type;
    EXPECT_EQ(*asked, c.asked) << c.origin << " " << c.content_type;
  }
}

// A posted message is scanned for its key, command and callbacks first: a call without the key,
// a refused call and one too large are answered (or dropped) without the rest being decoded, so
// even a malformed payload gets the refusal rather than a decoding error.
TEST_F(BridgeTest, PostedMessagesAreCheckedBeforeTheyAreDecoded) {
  start();
  StderrLog log;
  const std::string run = "window.__KESTRAVO_INTERNALS__.runCallback(";
  const std::string past_scan(kMaxRecordHead, 'x');
  const std::string too_large = "\"" + std::string(kMaxJsonBody, 'x') + "\"";
  const std::string key_field = R"({"__KESTRAVO_INVOKE_KEY__":")" + key + R"(",)";
  struct Case {
    std::string text, page;
    std::string reply;  // the script evaluated in reply; empty: dropped, with `log_line` on stderr
    std::string log_line;
  };
  const Case cases[] = {
      {message("plugin:app|version", "[[[ not json"), kRemote,
       run + "2, \"Command plugin:app|version not allowed by ACL\")", ""},
      {message("plugin:app|version", too_large), kRemote,
       run + "2, \"Command plugin:app|version not allowed by ACL\")", ""},
      {message("plugin:app|version", too_large), kLocal,
       run + "2, " + json_string(body_too_large(true)) + ")", ""},
      // A granted call is decoded in full: a malformed payload gets the decoder's message.
      {message("plugin:app|version", "[[[ not json"), kLocal,
       "console.error(\"JSON error: [json.exception.parse_error", ""},
      // No key before a payload past the scan, or a wrong one: dropped, nothing decoded.
      {R"({"cmd":"plugin:app|version","callback":1,"error":2,"payload":")" + past_scan + R"(",)" +
           R"("__KESTRAVO_INVOKE_KEY__":")" + key + "\"}",
       kLocal, "", "dropped a call without an invoke key"},
      {R"({"__KESTRAVO_INVOKE_KEY__":"not-the-key-00000000","cmd":"plugin:app|version","callback":1,"error":2,)"
       R"("payload":[")" +
           past_scan + "\",[[[",
       kLocal, "", std::string(kWrongKey)},
      // The key first, but the command after a long payload: not read.
      {key_field + R"("payload":")" + past_scan + R"(","cmd":"plugin:app|version","callback":1,"error":2})",
       kLocal,
       "console.error(\"JSON error: a call's record longer than 65536 bytes must begin with its invoke key, "
       "`cmd`, `callback` and `error`\")",
       ""},
  };
  for (const auto& c : cases) {
    fake.load_page(webview, c.page + "/index.html");
    if (!c.reply.empty()) {
      const auto scripts = post(c.text, c.page + "/index.html");
      ASSERT_EQ(scripts.size(), 1u) << c.text.substr(0, 120);
      EXPECT_THAT(scripts[0], StartsWith(c.reply)) << c.text.substr(0, 120);
      continue;
    }
    auto& evaluated = fake.webviews.at(webview).evaluated;
    const auto seen = evaluated.size();
    const auto before = log.count(c.log_line);
    options->on_message(webview, c.text, c.page + "/index.html");
    EXPECT_TRUE(until([&] { return log.count(c.log_line) == before + 1; })) << c.log_line;
    fake.run_posted();
    EXPECT_EQ(evaluated.size(), seen);
  }
}

TEST_F(BridgeTest, HostilePostedMessagesGetAClearAnswer) {
  start();
  const std::string run = "window.__KESTRAVO_INTERNALS__.runCallback(";
  const std::string json_error = "console.error(\"JSON error: ";
  auto with_key = [&](const std::string& fields) {
    return R"({"__KESTRAVO_INVOKE_KEY__":")" + key + R"(",)" + fields + "}";
  };
  const std::pair<std::string, std::string> cases[] = {
      // Invalid UTF-8 or lone surrogates anywhere in the record: the decoder's message.
      {with_key(R"("cmd":"plugin:app|version\ud800","callback":1,"error":2)"),
       json_error + "[json.exception.parse_error.101]"},
      {with_key("\"cmd\":\"plugin:app|version\xFF\",\"callback\":1,\"error\":2"),
       json_error + "[json.exception.parse_error.101]"},
      {with_key(R"("cmd":"plugin:app|version","callback":1,"error":2,"payload":{"a":"\udfff"})"),
       json_error + "[json.exception.parse_error.101]"},
      {with_key("\"cmd\":\"x\",\"callback\":1,\"error\":2,\"options\":{\"headers\":{\"\xC0\xAF\":\"v\"}}"),
       json_error + "[json.exception.parse_error.101]"},
      {R"({"__KESTRAVO_INVOKE_KEY__":"\ud83d","cmd":"x","callback":1,"error":2})",
       json_error + "[json.exception.parse_error.101]"},
      // Valid text that is not ASCII is kept as it is.
      {with_key(R"("cmd":"plugin:app|v\u00e9rsion\ud83d\ude00","callback":1,"error":2)"),
       run + "2, \"Command plugin:app|v\u00e9rsion\U0001F600 not allowed by ACL\")"},
      // Callback ids of 2^53, as an integer and as a float, and just outside 32 bits.
      {with_key(R"("cmd":"x","callback":9007199254740992,"error":2)"),
       json_error + "invalid value: integer `9007199254740992`, expected u32\")"},
      {with_key(R"("cmd":"x","callback":1,"error":9007199254740992.0)"),
       json_error + "invalid type: floating point `9.007199254740992e+15`, expected u32\")"},
      {with_key(R"("cmd":"x","callback":4294967296,"error":2)"),
       json_error + "invalid value: integer `4294967296`"},
      {with_key(R"("cmd":"x","callback":-1,"error":2)"), json_error + "invalid value: integer `-1`"},
      // A page channel id that was never issued: the command runs and the messages go out.
      {with_key(
           R"("cmd":"plugin:probe|stream","callback":1,"error":2,"payload":{"onEvent":"__CHANNEL__:123456"},"options":{"customProtocolIpcBlocked":true})"),
       run},
  };
  for (const auto& [text, expected] : cases) {
    const auto scripts = post(text, kLocal + "/index.html");
    ASSERT_FALSE(scripts.empty()) << text;
    EXPECT_TRUE(scripts[0].starts_with(expected)) << text << "\n" << scripts[0];
    for (const auto& script : scripts) EXPECT_TRUE(formats::is_valid_utf8(script)) << text;
  }
}

}  // namespace
}  // namespace kv::bridge

// The HTTP client against real loopback peers: TLS checks and their relaxations, proxy, time
// limit, redirects, streaming; and the header-set rules.
#include "net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stop_token>
#include <thread>

#include "support/peers.h"

namespace kv::net {
namespace {

using ::testing::HasSubstr;
using testing::Peer;
using ::testing::StartsWith;
using testing::TestCerts;
using Json = nlohmann::json;

std::string text(const Response& response) {
  return std::string(response.body.begin(), response.body.end());
}

TEST(HeaderSet, NamesValuesAndReplacement) {
  struct Case {
    std::string name, value;
    const char* error;  // null: accepted
  };
  for (const Case& c : std::vector<Case>{{"X-Token", "a b\tc", nullptr},
                                         {"x!#$%&'*+-.^_`|~9", "", nullptr},
                                         {"X-High", "caf\xc3\xa9", nullptr},
                                         {"", "v", kInvalidHeaderName},
                                         {"Bad Name", "v", kInvalidHeaderName},
                                         {"Bad:Name", "v", kInvalidHeaderName},
                                         {"N\xc3\xa9", "v", kInvalidHeaderName},
                                         {"X", "line\r\nInjected: 1", kInvalidHeaderValue},
                                         {"X", std::string("nul\0", 4), kInvalidHeaderValue},
                                         {"X", "del\x7f", kInvalidHeaderValue}}) {
    HeaderSet set;
    auto added = set.set(c.name, c.value);
    EXPECT_EQ(added.ok(), c.error == nullptr) << c.name;
    if (c.error) {
      EXPECT_EQ(added.error(), c.error);
    }
  }

  // The check replaces a value under the same name (any case); the download appends.
  HeaderSet set;
  ASSERT_TRUE(set.set("Accept", "a"));
  ASSERT_TRUE(set.set("X-One", "1"));
  ASSERT_TRUE(set.append("accept", "b"));
  ASSERT_TRUE(set.set("ACCEPT", "c"));
  EXPECT_EQ(set.entries(), (std::vector<HeaderSet::Entry>{{"Accept", "c"}, {"X-One", "1"}}));
  EXPECT_TRUE(set.contains("x-one"));
}

class HttpPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::ScratchDir;
    const auto& certs = TestCerts::get();
    plain_ = new Peer(Peer::serve(dir_->path()));
    good_ = new Peer(Peer::serve(dir_->path(), &certs.good));
    other_host_ = new Peer(Peer::serve(dir_->path(), &certs.other_host));
    untrusted_ = new Peer(Peer::serve(dir_->path(), &certs.untrusted));
    proxy_ = new Peer(Peer::proxy(dir_->path()));
    const Json routes = {{"/ok", {{"body", "hello"}, {"headers", {{"X-Reply", "yes"}}}}}};
    for (Peer* p : {plain_, good_, other_host_, untrusted_}) p->set_routes(routes);
  }
  static void TearDownTestSuite() {
    for (Peer* p : {plain_, good_, other_host_, untrusted_, proxy_}) delete p;
    delete dir_;
  }

  static ClientOptions trusting_test_ca() {
    ClientOptions options;
    options.ca_file = TestCerts::get().ca;
    return options;
  }

  static inline testing::ScratchDir* dir_ = nullptr;
  static inline Peer *plain_, *good_, *other_host_, *untrusted_, *proxy_;
};

TEST_F(HttpPeers, TlsChecksAreRelaxedOnlyOneAtATime) {
  struct Case {
    Peer* peer;
    bool accept_certs, accept_hostnames, ok;
  };
  const Case cases[] = {
      {good_, false, false, true},       {other_host_, false, false, false}, {other_host_, false, true, true},
      {other_host_, true, false, false}, {untrusted_, false, false, false},  {untrusted_, false, true, false},
      {untrusted_, true, false, true},   {other_host_, true, true, true},
  };
  for (const auto& c : cases) {
    auto options = trusting_test_ca();
    options.accept_invalid_certs = c.accept_certs;
    options.accept_invalid_hostnames = c.accept_hostnames;
    const std::string url = c.peer->origin("https") + "/ok";
    auto response = Client(options).get(url, {});
    SCOPED_TRACE(url + " certs " + std::to_string(c.accept_certs) + " hosts " +
                 std::to_string(c.accept_hostnames));
    EXPECT_EQ(response.ok(), c.ok) << (response ? "" : response.error());
    if (response.ok() != c.ok) continue;
    if (c.ok) {
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(text(*response), "hello");
      EXPECT_EQ(response->header("x-reply"), "yes");
    } else {
      EXPECT_THAT(response.error(),
                  StartsWith("error establishing a secure connection for url (" + url + "): "));
    }
  }
  // Without the test CA the system store decides, and it does not know the test CA. (Wine's TLS
  // at times accepts a certificate no store knows; this case holds on Linux and on Windows.)
  if (!testing::under_wine()) {
    EXPECT_FALSE(Client().get(good_->origin("https") + "/ok", {}));
  }
}

TEST_F(HttpPeers, DefaultsAndCallerHeadersReachTheServer) {
  HeaderSet headers;
  ASSERT_TRUE(headers.set("X-Token", "secret"));
  ASSERT_TRUE(headers.set("X-Empty", ""));
  plain_->clear_requests();
  auto response = Client().get(plain_->origin() + "/ok?x=1", headers);
  ASSERT_TRUE(response) << response.error();
  const auto requests = plain_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/ok?x=1");
  std::map<std::string, std::string> seen;
  for (const auto& h : requests[0]["headers"]) seen[h[0]] = h[1];
  EXPECT_EQ(seen["User-Agent"], "kestravo-updater/0.1.0");
  EXPECT_EQ(seen["X-Token"], "secret");
  EXPECT_EQ(seen.count("X-Empty"), 1u);
  EXPECT_EQ(seen["X-Empty"], "");
}

TEST_F(HttpPeers, ProxyCarriesEveryScheme) {
  auto options = trusting_test_ca();
  options.proxy = proxy_->origin();
  auto plain = Client(options).get(plain_->origin() + "/ok", {});
  auto secure = Client(options).get(good_->origin("https") + "/ok", {});
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(secure) << secure.error();
  EXPECT_EQ(text(*plain), "hello");
  EXPECT_EQ(text(*secure), "hello");
  const auto seen = proxy_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], plain_->origin() + "/ok");
  EXPECT_EQ(seen[1]["method"], "CONNECT");
  EXPECT_EQ(seen[1]["path"], "127.0.0.1:" + std::to_string(good_->port()));

  options.proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  auto refused = Client(options).get(plain_->origin() + "/ok", {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("error sending request for url (" + plain_->origin() + "/ok): "));
}

TEST_F(HttpPeers, TimeLimitCoversTheWholeRequest) {
  plain_->set_routes({{"/stall", {{"stall", 5}, {"body", "late"}}}});
  ClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto response = Client(options).get(plain_->origin() + "/stall", {});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error(), StartsWith("operation timed out for url (" + plain_->origin() + "/stall): "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  plain_->set_routes({{"/ok", {{"body", "hello"}}}});
}

TEST_F(HttpPeers, RedirectsAreFollowedUpToTen) {
  Json routes = {{"/end", {{"body", "arrived"}}}};
  for (int i = 0; i < 11; ++i)
    routes["/r" + std::to_string(i)] = {{"status", 302}, {"location", "/r" + std::to_string(i + 1)}};
  routes["/r11"] = {{"status", 302}, {"location", "/end"}};
  routes["/to-plain"] = {{"status", 301}, {"location", plain_->origin() + "/ok"}};
  good_->set_routes(routes);
  plain_->set_routes(routes);

  auto ten = Client().get(plain_->origin() + "/r2", {});  // r2 .. r11, end: 10 redirects
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(text(*ten), "arrived");
  EXPECT_EQ(ten->url, plain_->origin() + "/end");
  auto eleven = Client().get(plain_->origin() + "/r1", {});
  ASSERT_FALSE(eleven);
  EXPECT_THAT(eleven.error(), StartsWith("error following redirect for url (" + plain_->origin() + "/r1): "));

  // A secure-only client does not follow a redirect to plain HTTP.
  auto options = trusting_test_ca();
  EXPECT_TRUE(Client(options).get(good_->origin("https") + "/to-plain", {}));
  options.https_only = true;
  auto downgraded = Client(options).get(good_->origin("https") + "/to-plain", {});
  ASSERT_FALSE(downgraded);
  EXPECT_THAT(downgraded.error(), StartsWith("error following redirect for url ("));
  plain_->set_routes({{"/ok", {{"body", "hello"}}}});
  good_->set_routes({{"/ok", {{"body", "hello"}}}});
}

// Short limits, so that a quiet peer shows in a second or two instead of a minute.
TransferLimits quick_limits() {
  TransferLimits limits;
  limits.connect = std::chrono::milliseconds(500);
  limits.low_speed_bytes = 1;
  limits.low_speed_time = std::chrono::seconds(1);
  return limits;
}

// A chunk is what one read brought, up to the read buffer's size; bytes that arrived before a
// transfer fails still reach the receiver.
TEST_F(HttpPeers, StreamedBodyArrivesInChunksAfterTheHead) {
  constexpr int kSize = 3 << 20;
  plain_->set_routes(
      {{"/big", {{"fill", {{"byte", "z"}, {"count", kSize}}}, {"headers", {{"X-Kind", "big"}}}}},
       {"/half", {{"fill", {{"byte", "h"}, {"count", 100}}}, {"hang_after", 10}}}});
  long status = 0;
  std::size_t total = 0, chunks = 0, largest = 0;
  bool all_z = true;
  auto head = Client().get_streamed(
      plain_->origin() + "/big", {},
      [&](const ResponseHead& h) {
        status = h.status;
        EXPECT_EQ(h.header("content-length"), std::to_string(kSize));
        EXPECT_EQ(total, 0u);
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        total += chunk.size();
        ++chunks;
        largest = std::max(largest, chunk.size());
        all_z = all_z && std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 'z'; });
        return true;
      });
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(total, static_cast<std::size_t>(kSize));
  EXPECT_GT(chunks, 1u);
  EXPECT_LE(largest, kReadBufferBytes);
  EXPECT_TRUE(all_z);

  ClientOptions quick;
  quick.limits = quick_limits();
  std::string before_failure;
  auto cut = Client(quick).get_streamed(plain_->origin() + "/half", {}, {}, [&](auto chunk) {
    before_failure.append(chunk.begin(), chunk.end());
    return true;
  });
  ASSERT_FALSE(cut);
  EXPECT_EQ(before_failure, std::string(10, 'h'));

  // The receiver may stop the transfer.
  auto stopped = Client().get_streamed(plain_->origin() + "/big", {}, {}, [](auto) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "request aborted for url (" + plain_->origin() + "/big)");
  plain_->set_routes({{"/ok", {{"body", "hello"}}}});
}

TEST_F(HttpPeers, QuietPeersEndByTheConnectTimeOutOrTheLowSpeedLimit) {
  const Peer hold = Peer::hold();
  plain_->set_routes({{"/hang", {{"hang", true}}},
                      {"/half", {{"fill", {{"byte", "h"}, {"count", 100}}}, {"hang_after", 10}}},
                      {"/slow", {{"body", "abcd"}, {"drip", 0.3}}}});
  const std::string stalled = "less than 1 bytes per second for 1 s";
  struct Case {
    std::string url;
    std::string error;  // empty: the transfer succeeds
  };
  const Case cases[] = {
      // The TLS handshake never finishes: the connect phase is what is limited.
      {hold.origin("https") + "/x", "error sending request for url (" + hold.origin("https") + "/x): "},
      {plain_->origin() + "/hang",
       "error sending request for url (" + plain_->origin() + "/hang): " + stalled},
      {plain_->origin() + "/half",
       "error reading response body for url (" + plain_->origin() + "/half): " + stalled},
      // Slow but moving is not stalled.
      {plain_->origin() + "/slow", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ClientOptions options;
    options.limits = quick_limits();
    const auto started = std::chrono::steady_clock::now();
    auto response = Client(options).get(c.url, {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // no hang
    if (c.error.empty()) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(text(*response), "abcd");
    } else {
      ASSERT_FALSE(response);
      EXPECT_THAT(response.error(), StartsWith(c.error));
    }
  }
  plain_->set_routes({{"/ok", {{"body", "hello"}}}});
}

TEST_F(HttpPeers, AStopRequestEndsAQuietTransfer) {
  plain_->set_routes({{"/hang", {{"hang", true}}}});
  plain_->clear_requests();
  std::stop_source stop;
  ClientOptions options;  // the default limits would wait a minute
  options.stop = stop.get_token();
  std::optional<Result<Response>> response;
  std::thread transfer([&] { response = Client(options).get(plain_->origin() + "/hang", {}); });
  for (int i = 0; i < 500 && plain_->requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  transfer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));  // no hang
  ASSERT_TRUE(response && !*response);
  EXPECT_EQ(response->error(), "request aborted for url (" + plain_->origin() + "/hang)");

  // Asked before it began, a transfer does not wait at all on the peer.
  auto late = Client(options).get(plain_->origin() + "/hang", {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "request aborted for url (" + plain_->origin() + "/hang)");
  plain_->set_routes({{"/ok", {{"body", "hello"}}}});
}

TEST_F(HttpPeers, SuccessBodiesHaveALimitAndRefusalsAreKeptShort) {
  const auto fill = [](int count, Json extra = Json::object()) {
    extra["fill"] = {{"byte", "m"}, {"count", count}};
    return extra;
  };
  plain_->set_routes({{"/fits", fill(1000)},
                      {"/over", fill(1001)},
                      {"/over-unannounced", fill(1001, {{"no_length", true}})},
                      {"/refused", fill(8 << 20, {{"status", 500}})}});
  struct Case {
    std::string path;
    std::size_t limit;
    long status;  // 0: the request fails
    std::size_t kept;
  };
  const Case cases[] = {
      {"/fits", 1000, 200, 1000},        {"/over", 1000, 0, 0},
      {"/over-unannounced", 1000, 0, 0}, {"/refused", kNoBodyLimit, 500, kKeptErrorBody},
      {"/refused", 100, 500, 100},
  };
  for (const auto& c : cases) {
    const std::string url = plain_->origin() + c.path;
    SCOPED_TRACE(url + " limit " + std::to_string(c.limit));
    auto response = Client().get(url, {}, c.limit);
    if (c.status == 0) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), "error reading response body for url (" + url + "): larger than " +
                                      std::to_string(c.limit) + " bytes");
    } else {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status, c.status);
      EXPECT_EQ(response->body.size(), c.kept);
    }
  }
  plain_->set_routes({{"/ok", {{"body", "hello"}}}});
}

TEST_F(HttpPeers, ALengthThatIsNoNumberCountsAsAbsent) {
  const std::string body = "0123456789abcdefghij";
  Json routes = Json::object();
  const std::vector<std::string> lengths = {"12a", "abc", "1 2", "-5", "+20", "20"};
  for (std::size_t i = 0; i < lengths.size(); ++i)
    routes["/l" + std::to_string(i)] = {
        {"body", body}, {"no_length", true}, {"headers", {{"Content-Length", lengths[i]}}}};
  plain_->set_routes(routes);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE("Content-Length: " + lengths[i]);
    auto response = Client().get(plain_->origin() + "/l" + std::to_string(i), {});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(text(*response), body);
    EXPECT_EQ(response->header("Content-Length"), lengths[i]);
  }
  plain_->set_routes({{"/ok", {{"body", "hello"}}}});
}

TEST(Http, FailureTextsHideUrlPasswords) {
  const std::string url = "http://user:hunter2@127.0.0.1:" + std::to_string(testing::closed_port()) + "/x";
  auto response = Client().get(url, {});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error(), HasSubstr("error sending request for url (http://user:***@127.0.0.1:"));
  EXPECT_THAT(response.error(), ::testing::Not(HasSubstr("hunter2")));
}

}  // namespace
}  // namespace kv::net

// The update check against real loopback servers: endpoint loop, manifest forms, platform keys,
// version decision, handles, and the argument errors.
#include "updater/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/peers.h"

namespace kv::updater {
namespace {

using ::testing::HasSubstr;
using testing::Peer;
using ::testing::StartsWith;
using testing::TestCerts;
using Json = ManifestJson;
using Plain = nlohmann::json;

// These are members without braces and without a version, so that flat() and the hostile manifests
// can splice them into a larger object.
constexpr const char* kFlat = R"("url": "https://h/pkg.deb", "signature": "sig")";

// `more` goes in just before the closing brace and has to bring its own leading comma.
// flat("0.2.0", R"(, "notes": "x")") gives an object with version, url, signature and notes, while
// flat("0.2.0") has only the first three.
Json flat(const std::string& version, const std::string& more = "") {
  return Json::parse(R"({"version": ")" + version + "\", " + kFlat + more + "}");
}

Plain route(const Json& manifest) {
  return {{"body", manifest.dump()}, {"headers", {{"Content-Type", "application/json"}}}};
}
// A body that need not be UTF-8, as the peer's array-of-bytes form.
Plain bytes(const std::string& text) {
  // The library turns a byte vector into an array of numbers. As a JSON string, bytes that are not
  // UTF-8 would make dump() throw before the peer ever saw the route.
  return Plain(std::vector<std::uint8_t>(text.begin(), text.end()));
}
Plain status(int code) {
  return {{"status", code}, {"body", ""}};
}

// The peers are started once and shared by the whole suite, while settings, words, limits and the
// table are members and so start fresh in each test. A test sets its routes and adjusts the
// members, then calls check(), which builds the environment from them at that moment.
class Check : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::ScratchDir;
    server_ = new Peer(Peer::serve(dir_->path(), &TestCerts::get().good));
    plain_ = new Peer(Peer::serve(dir_->path()));
    other_host_ = new Peer(Peer::serve(dir_->path(), &TestCerts::get().other_host));
    proxy_ = new Peer(Peer::proxy(dir_->path()));
  }
  static void TearDownTestSuite() {
    // The peers were started on the scratch folder's path, so they go before the folder does.
    for (Peer* p : {server_, plain_, other_host_, proxy_}) delete p;
    delete dir_;
  }

  void SetUp() override {
    // Only the recorded requests are cleared here. The peers outlive a test, so each test that
    // expects an answer sets its own routes.
    server_->clear_requests();
    settings_.endpoints = {endpoint(1)};
    // These words give the key `linux-x86_64-deb` and its shorter form `linux-x86_64`. The first
    // word alone fills {{target}}, which is why most routes start with /e1/linux/.
    words_.os = "linux";
    words_.arch = "x86_64";
    words_.bundle_type = "deb";
  }

  // Endpoint n on the HTTPS server; its request path is /e<n>/<target>/<version>.
  std::string endpoint(int n) const {
    return server_->origin("https") + "/e" + std::to_string(n) + "/{{target}}/{{current_version}}";
  }
  static std::string unreachable() {
    // The placeholder is still in the returned text. A test that compares error messages has to
    // cut the URL at "{{", since the real request carries the filled-in target there.
    return "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/e/{{target}}";
  }

  Result<Json> check(const CheckArguments& arguments = {}, const std::string& current = "0.1.0") {
    CheckEnvironment env;
    env.settings = &settings_;
    // The parse result is used unchecked, so `current` has to be a valid semantic version.
    env.current_version = *formats::SemVer::parse(current);
    env.product_name = "Kestravo";
    env.words = words_;
    env.args = {"kestravo", "--flag"};
    env.ca_file = TestCerts::get().ca;
    env.limits = limits_;
    // Without a path from the test the callback keeps its default. Only the case about the missing
    // program folder sets one.
    if (executable_) env.executable = [this] { return Result<std::filesystem::path>(*executable_); };
    // The callback runs only when an update applies. It keeps a second owner in last_, so that a
    // test can look at the update without going through the table; after a check without an
    // update, last_ still holds the one from before.
    return check_for_update(arguments, env, [this](std::shared_ptr<PendingUpdate> update) {
      last_ = update;
      return table_.add(std::move(update));
    });
  }

  static inline testing::ScratchDir* dir_ = nullptr;
  static inline Peer *server_, *plain_, *other_host_, *proxy_;
  UpdaterSettings settings_;
  PlatformWords words_;
  std::optional<std::filesystem::path> executable_;
  // A quiet endpoint shows in a second instead of a minute.
  net::TransferLimits limits_{std::chrono::seconds(5), 1, std::chrono::seconds(1)};
  // The ids count up from 101, written lowest byte first: 101 goes out as 65 00 00 00 in hex. The
  // counter is static and goes on across tests, so no draw repeats an id and the table never has
  // to draw again.
  ResourceTable table_{[](std::span<std::uint8_t> out) {
    static std::uint32_t next = 100;
    ++next;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(next >> (8 * i));
    return true;
  }};
  std::shared_ptr<PendingUpdate> last_;
};

// One offer is followed through both of its results: the object handed to the page, and the handle
// that the later download works from.
TEST_F(Check, UpdateMetadataAndHandle) {
  server_->set_routes(
      {{"/e1/linux/0.1.0",
        route(flat("v0.2.0", R"(, "notes": "Fixes", "pub_date": "2024-05-01T12:00:00+02:00")"))}});
  CheckArguments arguments;
  // The two names differ only in case and count as one header. The handle below keeps the first
  // spelling with the last value, X-Token: two.
  arguments.headers = {{"X-Token", "one"}, {"x-token", "two"}};
  auto first = check(arguments);
  ASSERT_TRUE(first) << first.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : first->items()) keys.push_back(key);
  // The order is compared too, and it is not alphabetical, so this holds only as long as the JSON
  // type keeps its members in the order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ((*first)["currentVersion"], "0.1.0");
  EXPECT_EQ((*first)["version"], "0.2.0");
  EXPECT_EQ((*first)["date"], "2024-05-01T12:00:00+02:00");
  EXPECT_EQ((*first)["body"], "Fixes");
  // The raw manifest keeps the leading "v" that the parsed version above has lost.
  EXPECT_EQ((*first)["rawJson"]["version"], "v0.2.0");

  // The handle: in the table under the rid, with what the download needs.
  const auto rid = (*first)["rid"].get<ResourceId>();
  auto update = table_.get<PendingUpdate>(rid);
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)->version, "0.2.0");
  EXPECT_EQ((*update)->download_url, "https://h/pkg.deb");
  EXPECT_EQ((*update)->signature, "sig");
  EXPECT_EQ((*update)->headers.entries(), (std::vector<net::HeaderSet::Entry>{{"X-Token", "two"}}));
  EXPECT_FALSE((*update)->timeout);
  EXPECT_EQ((*update)->args, (std::vector<std::string>{"kestravo", "--flag"}));

  // Every check adds a new handle; the earlier stays.
  auto second = check();
  ASSERT_TRUE(second) << second.error();
  // Both handles stay open side by side, so the new id has to differ and the first one must still
  // resolve.
  EXPECT_NE((*second)["rid"], (*first)["rid"]);
  EXPECT_TRUE(table_.get<PendingUpdate>(rid));
  EXPECT_EQ(table_.size(), 2u);

  // Without a publication date or notes, both are null.
  server_->set_routes({{"/e1/linux/0.1.0", route(flat("0.2.0"))}});
  auto undated = check();
  ASSERT_TRUE(undated);
  EXPECT_TRUE((*undated)["date"].is_null());
  EXPECT_TRUE((*undated)["body"].is_null());
}

// The current version is 0.1.0 throughout. Without downgrades an offer has to be greater; with
// them it only has to differ. Build metadata takes part in the comparison, so 0.1.0+1 counts as
// newer than 0.1.0, while the pre-release 0.1.0-rc.1 counts as older.
TEST_F(Check, VersionDecision) {
  struct Case {
    std::string offered;
    bool downgrades;
    bool update;
  };
  for (const Case& c : std::vector<Case>{{"0.1.0", false, false},
                                         {"0.1.0", true, false},
                                         {"0.1.0+1", false, true},
                                         {"0.1.0+1", true, true},
                                         {"0.1.1", false, true},
                                         {"0.2.0-beta.1", false, true},
                                         {"0.1.0-rc.1", false, false},
                                         {"0.1.0-rc.1", true, true},
                                         {"0.0.9", false, false},
                                         {"0.0.9", true, true}}) {
    server_->set_routes({{"/e1/linux/0.1.0", route(flat(c.offered))}});
    CheckArguments arguments;
    arguments.allow_downgrades = c.downgrades;
    auto result = check(arguments);
    ASSERT_TRUE(result) << result.error();
    // A successful check without an update is a null value and not an error, so the two are
    // asserted separately.
    EXPECT_EQ(!result->is_null(), c.update) << c.offered << " downgrades " << c.downgrades;
  }
  // The table lives through the whole loop, so its size is the number of rows whose last field is
  // true: 0.1.0+1 twice, then 0.1.1, 0.2.0-beta.1, 0.1.0-rc.1 and 0.0.9 once each.
  EXPECT_EQ(table_.size(), 6u);  // only applicable checks leave a handle
}

// Without a target the check tries the key with the bundle type first and then the one without. A
// target from the caller is taken as the whole key: it gets no bundle suffix and no fallback, and
// it also replaces the word in the request path.
TEST_F(Check, PlatformKeysAndCustomTarget) {
  const std::string both = R"(, "platforms": {"linux-x86_64": {"url": "https://h/generic", "signature": "g"},
                                               "linux-x86_64-deb": {"url": "https://h/deb", "signature": "d"}})";
  const std::string mac = R"(, "platforms": {"darwin-aarch64": {"url": "https://h/mac", "signature": "m"}})";
  const std::string deb_message =
      "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object";
  struct Case {
    std::string version, platforms;
    std::optional<std::string> target, bundle;
    std::string path, expect;  // expect: the package URL, or an error text
  };
  // The fourth row offers the version that is already running and still fails, which pins the
  // order: the platform is looked up before the versions are compared. The sixth row has the
  // bundle type deb but gets the generic package, because its target names that key exactly.
  const std::vector<Case> cases = {
      {"0.2.0", both, {}, "deb", "/e1/linux/0.1.0", "https://h/deb"},
      {"0.2.0", both, {}, {}, "/e1/linux/0.1.0", "https://h/generic"},
      {"0.2.0", mac, {}, "deb", "/e1/linux/0.1.0", deb_message},
      {"0.1.0", mac, {}, "deb", "/e1/linux/0.1.0", deb_message},  // fails although no update applies
      {"0.2.0",
       mac,
       {},
       {},
       "/e1/linux/0.1.0",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"0.2.0", both, "linux-x86_64", "deb", "/e1/linux-x86_64/0.1.0", "https://h/generic"},
      {"0.2.0", both, "darwin-aarch64", "deb", "/e1/darwin-aarch64/0.1.0",
       "the platform `darwin-aarch64` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.expect);
    server_->set_routes(
        {{c.path, route(Json::parse(R"({"version": ")" + c.version + "\"" + c.platforms + "}"))}});
    words_.bundle_type = c.bundle;
    CheckArguments arguments;
    arguments.target = c.target;
    auto result = check(arguments);
    // The prefix tells the two kinds of expectation apart, as none of the error texts begins with
    // it.
    if (c.expect.starts_with("https://")) {
      ASSERT_TRUE(result) << result.error();
      // The rows that expect a URL offer 0.2.0 over 0.1.0, so the check just made has set last_.
      EXPECT_EQ(last_->download_url, c.expect);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expect);
    }
  }
}

// A 204 ends the loop with no update, and a successful answer that is not JSON ends it with an
// error. An error status, a failed transfer or an unusable manifest passes on to the next
// endpoint. When none is left, the failed transfer or unusable manifest is reported even if a
// plain error status came later; if there were only error statuses, the general message is used.
TEST_F(Check, EndpointLoop) {
  const std::string offer = "/e2/linux/0.1.0";
  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    Plain routes;
    std::string expect;  // "null", "update", or the start of the error text
    // This asks whether the server saw the path in `offer`. It is false for "500 then unreachable"
    // although the loop does go on there, because the second endpoint is then not on this server.
    bool second_asked;
  };
  const std::string first_unreachable = unreachable();
  // The quiet cases rely on limits_, which gives up when less than 1 byte arrives in one second.
  // The oversized ones send a single byte more than kMaxManifestBytes, so they sit right on the
  // boundary.
  const std::vector<Case> cases = {
      {"204 before an offer",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", status(204)}, {offer, route(flat("0.2.0"))}},
       "null",
       false},
      {"500 then offer",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", status(500)}, {offer, route(flat("0.2.0"))}},
       "update",
       true},
      {"unreachable then 500",
       {first_unreachable, endpoint(2)},
       {{offer, status(500)}},
       "error sending request for url (" + first_unreachable.substr(0, first_unreachable.find("{{")),
       true},
      {"500 then unreachable",
       {endpoint(1), first_unreachable},
       {{"/e1/linux/0.1.0", status(500)}},
       "error sending request for url (" + first_unreachable.substr(0, first_unreachable.find("{{")),
       false},
      {"500 then 500",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", status(500)}, {offer, status(500)}},
       kNoReleaseMessage,
       true},
      {"plain text ends the check",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", {{"body", "<html>maintenance</html>"}}}, {offer, route(flat("0.2.0"))}},
       "error decoding response body",
       false},
      {"unusable manifest then 500",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", route(Json::parse(R"({"version": "0.2.0", "platforms": null})"))},
        {offer, status(404)}},
       "the `url` field was not set on the updater response",
       true},
      {"unusable manifest then offer",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", route(Json::parse(R"({"notes": "x"})"))}, {offer, route(flat("0.2.0"))}},
       "update",
       true},
      {"quiet endpoint then offer",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", {{"hang", true}}}, {offer, route(flat("0.2.0"))}},
       "update",
       true},
      {"quiet endpoint then 500",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", {{"hang", true}}}, {offer, status(500)}},
       "error sending request for url (" + server_->origin("https") + "/e1/linux/0.1.0): less than 1 bytes",
       true},
      // A manifest beyond the limit is an unusable one: the loop goes on.
      {"oversized manifest then offer",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", {{"fill", {{"byte", " "}, {"count", kMaxManifestBytes + 1}}}}},
        {offer, route(flat("0.2.0"))}},
       "update",
       true},
      {"oversized manifest then 500",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", {{"fill", {{"byte", " "}, {"count", kMaxManifestBytes + 1}}}}},
        {offer, status(500)}},
       "error reading response body for url (" + server_->origin("https") + "/e1/linux/0.1.0): larger than " +
           std::to_string(kMaxManifestBytes) + " bytes",
       true},
      // A huge refusal is not read.
      {"huge 500 then offer",
       {endpoint(1), endpoint(2)},
       {{"/e1/linux/0.1.0", {{"status", 500}, {"fill", {{"byte", "e"}, {"count", 128 << 20}}}}},
        {offer, route(flat("0.2.0"))}},
       "update",
       true},
      {"redirect to the manifest",
       {endpoint(1)},
       {{"/e1/linux/0.1.0", {{"status", 302}, {"location", "/moved"}}}, {"/moved", route(flat("0.2.0"))}},
       "update",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a request to the second endpoint from an earlier row would count for this one.
    server_->clear_requests();
    server_->set_routes(c.routes);
    settings_.endpoints = c.endpoints;
    auto result = check();
    if (c.expect == "null" || c.expect == "update") {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->is_null(), c.expect == "null");
    } else {
      ASSERT_FALSE(result);
      // Only the start is compared, as what follows it can hold the filled-in URL or the
      // transfer's own reason.
      EXPECT_THAT(result.error(), StartsWith(c.expect));
    }
    bool asked = false;
    for (const auto& request : server_->requests()) asked |= request["path"] == offer;
    EXPECT_EQ(asked, c.second_asked);
  }
}

// The check adds its own Accept only when the caller sent none. The caller's name is matched
// without regard to case, so "accept" is enough to replace the default, and exactly one such
// header goes out.
TEST_F(Check, AcceptHeaderBothWays) {
  server_->set_routes({{"/e1/linux/0.1.0", status(204)}});
  auto sent = [&](std::vector<std::pair<std::string, std::string>> headers) {
    server_->clear_requests();
    CheckArguments arguments;
    arguments.headers = std::move(headers);
    // The 204 route makes this a success with a null value, so the headers can be looked at
    // without a manifest.
    EXPECT_TRUE(check(arguments));
    const auto requests = server_->requests();
    std::vector<std::string> accept;
    for (const auto& h : requests.at(0)["headers"])
      if (net::header_name_equal(h[0].get<std::string>(), "Accept")) accept.push_back(h[1]);
    return accept;
  };
  EXPECT_EQ(sent({}), (std::vector<std::string>{"application/json"}));
  EXPECT_EQ(sent({{"accept", "text/plain"}}), (std::vector<std::string>{"text/plain"}));
}

// Each of these is found while the request is still being prepared. The empty request list at the
// end of the loop shows that no endpoint was contacted first.
TEST_F(Check, FailuresBeforeAnyRequest) {
  struct Case {
    std::string name;
    CheckArguments arguments;
    std::vector<std::string> endpoints;
    std::optional<std::filesystem::path> executable;
    std::string error;
  };
  CheckArguments bad_name, bad_value, relative_proxy;
  bad_name.headers = {{"Bad Name", "v"}};
  // A line break inside a value would end the header line early, so the value is refused.
  bad_value.headers = {{"X", "a\nb"}};
  // A scheme has to begin with a letter, so this address with a port has none and reads as a
  // relative URL. The templated endpoint in the last row fails in the same way once it is filled
  // in, as "linux/updates".
  relative_proxy.proxy = "127.0.0.1:3128";
  const std::vector<Case> cases = {
      {"header name", bad_name, {endpoint(1)}, {}, "invalid HTTP header name"},
      {"header value", bad_value, {endpoint(1)}, {}, "failed to parse header value"},
      {"relative proxy", relative_proxy, {endpoint(1)}, {}, "relative URL without a base"},
      {"no endpoints", {}, {}, {}, kNoEndpointsMessage},
      {"no program folder", {}, {endpoint(1)}, "/nonexistent-kv/bin/kestravo", kNoExtractPathMessage},
      {"templated endpoint is no URL", {}, {"{{target}}/updates"}, {}, "relative URL without a base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    settings_.endpoints = c.endpoints;
    // Set in every round, so the path from the missing-folder row does not carry over into the
    // next one.
    executable_ = c.executable;
    auto result = check(c.arguments);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(server_->requests().empty());
  }
}

// The parts share settings_ and run in sequence, so each one turns a relaxed setting off again
// before a later part needs the strict behaviour.
TEST_F(Check, TransportSettingsAndArguments) {
  const Plain offer = {{"/e1/linux/0.1.0", route(flat("0.2.0"))}};
  // A certificate for another host passes only with host-name checks relaxed.
  other_host_->set_routes(offer);
  settings_.endpoints = {other_host_->origin("https") + "/e1/{{target}}/{{current_version}}"};
  auto refused = check();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(),
              StartsWith("error establishing a secure connection for url (" + other_host_->origin("https")));
  settings_.dangerousAcceptInvalidHostnames = true;
  EXPECT_TRUE(check());
  settings_.dangerousAcceptInvalidHostnames = false;

  // Plain HTTP with insecure transport allowed; through the caller's proxy.
  plain_->set_routes(offer);
  settings_.dangerousInsecureTransportProtocol = true;
  settings_.endpoints = {plain_->origin() + "/e1/{{target}}/{{current_version}}"};
  CheckArguments through_proxy;
  through_proxy.proxy = proxy_->origin();
  auto proxied = check(through_proxy);
  ASSERT_TRUE(proxied) << proxied.error();
  ASSERT_EQ(proxy_->requests().size(), 1u);
  // A proxy for plain HTTP gets the full URL as the request target, so this form shows that the
  // request went through it and not straight to the server.
  EXPECT_EQ(proxy_->requests()[0]["path"], plain_->origin() + "/e1/linux/0.1.0");
  // The handle stores the proxy as a parsed URL, which adds the trailing slash that origin()
  // lacks.
  EXPECT_EQ(last_->proxy, proxy_->origin() + "/");

  // The time limit covers each endpoint request.
  plain_->set_routes({{"/e1/linux/0.1.0", {{"stall", 5}, {"body", "{}"}}}});
  CheckArguments hurried;
  // This is shorter than the one second of limits_, so the caller's limit acts first. The message
  // confirms it: the low-speed limit would say "less than 1 bytes".
  hurried.timeout_ms = 300;
  const auto started = std::chrono::steady_clock::now();
  auto late = check(hurried);
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error(),
              StartsWith("operation timed out for url (" + plain_->origin() + "/e1/linux/0.1.0)"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  // The current version is percent-encoded into the URL.
  server_->set_routes({{"/e1/linux/1.0.0%2B7", status(204)}});
  settings_.dangerousInsecureTransportProtocol = false;
  settings_.endpoints = {endpoint(1)};
  auto encoded = check({}, "1.0.0+7");
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_TRUE(encoded->is_null());
}

// Each manifest has to end in a plain error or a normal update, however large, deep or malformed
// it is.
TEST_F(Check, HostileManifests) {
  // The brackets balance, so only their depth can be the reason for the decoding error. A parser
  // that calls itself for each level could run out of stack here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string name;
    Plain route;
    std::string expect;  // "update" or the start of the error text
  };
  // The size limit lies between the fill cases: 15 MiB is read in full and 100 MiB is not. The
  // last one announces no length, so the limit has to act on the bytes as they arrive and not on a
  // header.
  const std::vector<Case> cases = {
      {"deep nesting",
       {{"body", R"({"version": "0.2.0", )" + std::string(kFlat) + ", \"x\": " + deep + "}"}},
       "error decoding response body"},
      {"invalid UTF-8",
       {{"body", bytes(std::string("{\"version\": \"0.2.0\", \"notes\": \"\xff\xfe\", ") + kFlat + "}")}},
       "error decoding response body"},
      {"wrong types", {{"body", R"({"version": ["0.2.0"], "platforms": 7})"}}, "invalid type: sequence"},
      {"15 MiB of notes",
       {{"fill",
         {{"prefix", R"({"version": "0.2.0", )" + std::string(kFlat) + R"(, "notes": ")"},
          {"byte", "n"},
          {"count", 15 << 20},
          {"suffix", "\"}"}}}},
       "update"},
      {"15 MiB of text", {{"fill", {{"byte", "x"}, {"count", 15 << 20}}}}, "error decoding response body"},
      {"100 MiB of notes, unannounced",
       {{"no_length", true},
        {"fill",
         {{"prefix", R"({"version": "0.2.0", )" + std::string(kFlat) + R"(, "notes": ")"},
          {"byte", "n"},
          {"count", 100 << 20},
          {"suffix", "\"}"}}}},
       "error reading response body for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_routes({{"/e1/linux/0.1.0", c.route}});
    auto result = check();
    if (c.expect == "update") {
      ASSERT_TRUE(result) << result.error();
      // The full 15728640 bytes have to be there, so a large text is not cut short. Taking a
      // reference avoids copying it just to measure it.
      EXPECT_EQ((*result)["body"].get_ref<const std::string&>().size(), 15u << 20);
    } else {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error(), StartsWith(c.expect));
    }
  }
}

}  // namespace
}  // namespace kv::updater

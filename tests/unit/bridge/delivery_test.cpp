// Scripts that carry replies and channel messages into the page: embedding, inline thresholds,
// the data queue and channel records.
#include "bridge/delivery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/channel.h"
#include "support/script_recorder.h"

namespace kv::bridge {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// JSON array text of exactly `size` bytes: ["aaa..."].
std::string json_array_of_size(std::size_t size) {
  return "[\"" + std::string(size - 4, 'a') + "\"]";
}
InvokeResponse json_response(std::string text) {
  return {InvokeResponse::Kind::Json, std::move(text), {}};
}

const std::string kRun = "window.__KESTRAVO_INTERNALS__.runCallback(";

TEST(Embedding, OnlyLongObjectsAndArraysGoThroughJsonParse) {
  const std::string at_threshold = json_array_of_size(10240);
  EXPECT_EQ(embed_json(at_threshold), at_threshold);
  const std::string above = json_array_of_size(10241);
  EXPECT_EQ(embed_json(above), "JSON.parse('" + above + "')");
  const std::string long_string = "\"" + std::string(20000, 'x') + "\"";
  EXPECT_EQ(embed_json(long_string), long_string);
  EXPECT_EQ(embed_json("7"), "7");
}

TEST(Embedding, EscapesBackslashAndApostrophe) {
  const std::string json = R"({"a":"it's a \"quote\" and \\"})" + std::string(10240, ' ');
  const std::string embedded = embed_json(json);
  EXPECT_THAT(embedded, StartsWith(R"(JSON.parse('{"a":"it\'s a \\"quote\\" and \\\\"})"));
  EXPECT_EQ(embedded.size(), json.size() + 5 + 14);  // 5 escapes, JSON.parse(' and ')
}

TEST(Embedding, CeilingKeepsThePlainText) {
  const std::string json = json_array_of_size(10241);
  const std::size_t expression = json.size() + 14;
  EXPECT_EQ(embed_json(json, expression + 1), "JSON.parse('" + json + "')");
  EXPECT_EQ(embed_json(json, expression), json);  // would be exactly the ceiling: not built
}

TEST(ResponseChannel, InlineBelowThresholdsElseStored) {
  ChannelDataQueue queue;
  // JSON: 8191 inline, 8192 stored.
  const auto json_8191 = json_array_of_size(8191);
  EXPECT_EQ(response_channel_script(5, json_response(json_8191), queue), kRun + "5, " + json_8191 + ")");
  const auto stored = response_channel_script(5, json_response(json_array_of_size(8192)), queue);
  EXPECT_THAT(
      stored,
      HasSubstr(
          R"(.invoke("plugin:__KESTRAVO_CHANNEL__|fetch", null, {headers: {"Kestravo-Channel-Id":"0"}}))"));
  EXPECT_THAT(stored, HasSubstr(kRun + "5, value)"));

  // Raw: 1023 inline as an ArrayBuffer, 1024 stored.
  const auto raw_1023 = response_channel_script(5, InvokeResponse::ok_raw(Bytes(1023, 7)), queue);
  EXPECT_THAT(raw_1023, StartsWith(kRun + "5, new Uint8Array([7,7,"));
  EXPECT_THAT(raw_1023, HasSubstr("]).buffer)"));
  const auto raw_1024 = response_channel_script(5, InvokeResponse::ok_raw(Bytes(1024, 7)), queue);
  EXPECT_THAT(raw_1024, HasSubstr(R"("Kestravo-Channel-Id":"1")"));

  // Data ids count from 0; each stored body is fetched once.
  auto first = queue.take(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->json, json_array_of_size(8192));
  auto second = queue.take(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, Bytes(1024, 7));
  EXPECT_FALSE(queue.take(0));
  EXPECT_FALSE(queue.take(1));
}

// The fetch command is open to every page, so a stored body goes only to the webview it was for.
TEST(ChannelData, OnlyTheOwningWebviewTakesItsBody) {
  ChannelDataQueue queue;
  const auto id = queue.push(InvokeResponse::ok_raw(Bytes(2048, 1)), 7);
  EXPECT_FALSE(queue.take(id, 8));  // another page guessing the counter
  EXPECT_FALSE(queue.take(id));
  auto mine = queue.take(id, 7);  // still there for its own page
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->bytes.size(), 2048u);
  EXPECT_FALSE(queue.take(id, 7));

  const ReplyTarget target{1, 2, false, false, 7};
  const auto script = response_script(target, InvokeResponse::ok_raw(Bytes(1024, 3)), queue);
  EXPECT_THAT(script, HasSubstr(R"("Kestravo-Channel-Id":"1")"));
  EXPECT_FALSE(queue.take(1, 8));
  EXPECT_TRUE(queue.take(1, 7));
}

TEST(PostedReply, RoutesByKindFlagAndCommand) {
  ChannelDataQueue queue;
  const ReplyTarget open{1, 2, false, false};
  const ReplyTarget blocked{1, 2, true, false};
  const ReplyTarget fetch{1, 2, false, true};
  const auto big = json_array_of_size(9000);

  // Numbers and strings are always inline.
  EXPECT_EQ(response_script(open, InvokeResponse::ok(Json("x")), queue), kRun + "1, \"x\")");
  EXPECT_EQ(response_script(open, InvokeResponse::ok(Json(3)), queue), kRun + "1, 3)");
  // Objects and arrays go through a response channel only while the flag is clear.
  EXPECT_THAT(response_script(open, json_response(big), queue), HasSubstr("__KESTRAVO_CHANNEL__|fetch"));
  EXPECT_EQ(response_script(blocked, json_response(big), queue), kRun + "1, " + big + ")");
  EXPECT_EQ(response_script(fetch, json_response(big), queue), kRun + "1, " + big + ")");
  // Raw bytes: through the channel, or as an array of numbers.
  EXPECT_EQ(response_script(blocked, InvokeResponse::ok_raw({1, 2}), queue), kRun + "1, [1,2])");
  EXPECT_EQ(response_script(open, InvokeResponse::ok_raw({1, 2}), queue),
            kRun + "1, new Uint8Array([1,2]).buffer)");
  // Failures go to the error id, embedded like results.
  EXPECT_EQ(response_script(open, InvokeResponse::error("no"), queue), kRun + "2, \"no\")");
  const std::string big_error = "{\"e\":\"" + std::string(11000, 'e') + "\"}";
  EXPECT_THAT(response_script(open, {InvokeResponse::Kind::Error, big_error, {}}, queue),
              StartsWith(kRun + "2, JSON.parse('"));
}

using Recorder = testing::ScriptRecorder;

TEST(PageChannel, ChannelThatSendsNothingEndsWithIndexZero) {
  Recorder sink;
  ChannelDataQueue queue;
  { Channel channel(sink, queue, 9, 77); }
  ASSERT_EQ(sink.scripts.size(), 1u);
  EXPECT_EQ(sink.scripts[0], std::make_pair(platform::WebviewId{9}, kRun + "77, {end: true, index: 0})"));
}

TEST(PageChannel, MessagesAreIndexedAndEndCountsThem) {
  Recorder sink;
  ChannelDataQueue queue;
  {
    Channel channel(sink, queue, 9, 77);
    Channel copy = channel;  // the end waits for the last handle
    channel.send(Json{{"p", 1}});
    copy.send_raw(Bytes(1023, 1));
    channel.send(InvokeResponse::ok(Json(std::string(8190, 'z'))));  // 8192 bytes of JSON: stored
    copy.send_raw(Bytes(1024, 1));                                   // stored
  }
  ASSERT_EQ(sink.scripts.size(), 5u);
  EXPECT_EQ(sink.scripts[0].second, kRun + "77, {message: {\"p\":1}, index: 0})");
  EXPECT_THAT(sink.scripts[1].second, StartsWith(kRun + "77, {message: new Uint8Array([1,"));
  EXPECT_THAT(sink.scripts[1].second, HasSubstr("]).buffer, index: 1})"));
  EXPECT_THAT(sink.scripts[2].second, HasSubstr(R"("Kestravo-Channel-Id":"0")"));
  EXPECT_THAT(sink.scripts[2].second, HasSubstr(kRun + "77, {message: value, index: 2})"));
  EXPECT_THAT(sink.scripts[3].second, HasSubstr(R"("Kestravo-Channel-Id":"1")"));
  EXPECT_EQ(sink.scripts[4].second, kRun + "77, {end: true, index: 4})");
  EXPECT_TRUE(queue.take(0, 9));
  EXPECT_TRUE(queue.take(1, 9));
}

TEST(PageChannel, ArgumentForm) {
  EXPECT_EQ(*parse_channel_value(Json("__CHANNEL__:42")), 42u);
  EXPECT_EQ(*parse_channel_value(Json("__CHANNEL__:4294967295")), 4294967295u);
  for (const Json& bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:+1"), Json("__CHANNEL__:4294967296"),
                          Json("CHANNEL:1"), Json(5)}) {
    auto id = parse_channel_value(bad);
    ASSERT_FALSE(id) << bad;
    EXPECT_THAT(id.error(), HasSubstr("`, expected a string in the `__CHANNEL__:ID` format")) << bad;
  }
  EXPECT_EQ(parse_channel_value(Json("x")).error(),
            "invalid channel value `x`, expected a string in the `__CHANNEL__:ID` format");
}

}  // namespace
}  // namespace kv::bridge

/*
 * Builds the JavaScript text that brings results, errors and channel records to callbacks in the
 * page. Small values are written straight into a runCallback expression, while larger ones are
 * pushed into the data queue and replaced by a script that fetches them by id and then makes the
 * same call. Replies to posted calls pick between the two by kind and by the target's flags;
 * channel messages pick by size alone. Apart from those pushes the functions only assemble
 * strings, and running the result is left to the caller.
 */
#include "bridge/delivery.h"

#include "bridge/json_text.h"
#include "config/names.h"

namespace kv::bridge {

namespace {

std::string bridge_ref() {
  return std::string("window.") + kBridgeObject;
}

bool is_structured(std::string_view json) {
  return !json.empty() && (json.front() == '{' || json.front() == '[');
}

// A JSON text that a handler left empty would make the script invalid.
std::string_view expression_of(std::string_view json) {
  // With nothing in its place, the call would read "runCallback(5, )", which does not parse.
  return json.empty() ? "null" : json;
}

}  // namespace

std::string embed_json(std::string_view json, std::size_t ceiling) {
  // Both conditions must hold: a text of exactly 10240 bytes, or a long plain string or number, is
  // written as it is.
  if (json.size() > kJsonParseThreshold && is_structured(json)) {
    constexpr std::string_view open = "JSON.parse('";
    constexpr std::string_view close = "')";
    std::size_t escapes = 0;
    for (char c : json)
      if (c == '\\' || c == '\'') ++escapes;
    // The exact final length, known before anything is allocated. A text of 20000 bytes with 5
    // quotes or backslashes gives 12 + 20000 + 5 + 2 = 20019. At the ceiling or above, the plain
    // text is used instead.
    const std::size_t length = open.size() + json.size() + escapes + close.size();
    if (length < ceiling) {
      std::string out;
      out.reserve(length);
      out.append(open);
      for (char c : json) {
        // The string literal takes one level of escaping away before JSON.parse reads the text. A
        // JSON \n must therefore be written \\n, and a single quote would otherwise end the
        // literal early.
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
      }
      out.append(close);
      return out;
    }
  }
  return std::string(expression_of(json));
}

std::string run_callback(std::uint32_t id, std::string_view expression) {
  std::string out = bridge_ref();
  out.append(".runCallback(");
  out.append(std::to_string(id));
  out.append(", ");
  out.append(expression);
  out.append(")");
  return out;
}

std::string byte_array_json(const Bytes& bytes) {
  std::string out;
  // A byte takes at most three digits and a comma, so with the two brackets the string never has
  // to grow.
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    out.append(std::to_string(bytes[i]));
  }
  out.push_back(']');
  return out;
}

std::string array_buffer_expression(const Bytes& bytes) {
  return "new Uint8Array(" + byte_array_json(bytes) + ").buffer";
}

std::string console_error(std::string_view text) {
  return "console.error(" + json_string(text) + ")";
}

std::string fetch_script(std::uint32_t id, std::uint32_t data_id, std::optional<std::uint32_t> index) {
  const std::string ref = bridge_ref();
  // The word value here is the parameter of the arrow function in the script below, so the fetched
  // body is filled in when the page runs it.
  const std::string value =
      index ? "{message: value, index: " + std::to_string(*index) + "}" : std::string("value");
  Json headers = Json::object();
  headers[kChannelIdHeader] = std::to_string(data_id);
  // The engine may run a script sent just before a navigation in the page that replaces it. That
  // page has no callback of this id and no data to fetch: it only warns, as for any stale answer.
  return "(" + ref + ".callbacks.has(" + std::to_string(id) + ") ? " + ref + ".invoke(" +
         json_string(kChannelFetchCommand) + ", null, {headers: " + dump_json(headers) +
         "}).then((value) => " + run_callback(id, value) +
         ", (error) => console.error(error)) : " + run_callback(id, "null") + ")";
}

// The limits themselves count as large: 1023 raw bytes go inline and 1024 are queued, and for JSON
// the same holds at 8191 and 8192.
std::string response_channel_script(std::uint32_t id, InvokeResponse value, ChannelDataQueue& queue,
                                    platform::WebviewId webview, std::uint64_t load) {
  if (value.kind == InvokeResponse::Kind::Raw) {
    if (value.bytes.size() < kInlineRawLimit) return run_callback(id, array_buffer_expression(value.bytes));
  } else if (value.json.size() < kInlineJsonLimit) {
    return run_callback(id, expression_of(value.json));
  }
  // The body is stored before the script exists, so it is already waiting when the page asks for
  // it.
  const auto data_id = queue.push(std::move(value), webview, load);
  return fetch_script(id, data_id, std::nullopt);
}

std::string response_script(const ReplyTarget& target, InvokeResponse response, ChannelDataQueue& queue) {
  // Either flag keeps the reply inside the script whatever its size, as the queue would need a
  // further fetch by the page.
  const bool through_channel = !target.custom_protocol_blocked && !target.channel_fetch;
  switch (response.kind) {
    case InvokeResponse::Kind::Error:
      return run_callback(target.error, embed_json(response.json));
    case InvokeResponse::Kind::Json:
      // Only objects and arrays may go through the queue. A long string result is written into the
      // script in full.
      if (through_channel && is_structured(response.json))
        return response_channel_script(target.callback, std::move(response), queue, target.webview,
                                       target.load);
      return run_callback(target.callback, embed_json(response.json));
    case InvokeResponse::Kind::Raw:
      if (through_channel)
        return response_channel_script(target.callback, std::move(response), queue, target.webview,
                                       target.load);
      return run_callback(target.callback, embed_json(byte_array_json(response.bytes)));
  }
  // Reached only when kind holds none of the values above; the call is then still answered,
  // through its error callback.
  return run_callback(target.error, json_string("unknown response kind"));
}

std::string channel_message_script(std::uint32_t id, std::uint32_t index, InvokeResponse body,
                                   ChannelDataQueue& queue, platform::WebviewId webview, std::uint64_t load) {
  // Inline and fetched messages carry the same record of message and index, so the page handles
  // both alike.
  const std::string tail = ", index: " + std::to_string(index) + "}";
  if (body.kind == InvokeResponse::Kind::Raw) {
    if (body.bytes.size() < kInlineRawLimit)
      return run_callback(id, "{message: " + array_buffer_expression(body.bytes) + tail);
  } else if (body.json.size() < kInlineJsonLimit) {
    return run_callback(id, "{message: " + std::string(expression_of(body.json)) + tail);
  }
  const auto data_id = queue.push(std::move(body), webview, load);
  return fetch_script(id, data_id, index);
}

std::string channel_end_script(std::uint32_t id, std::uint32_t count) {
  return run_callback(id, "{end: true, index: " + std::to_string(count) + "}");
}

}  // namespace kv::bridge

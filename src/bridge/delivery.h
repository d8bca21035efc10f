// Scripts that carry results and channel messages back into the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/channel.h"
#include "shell/command.h"

namespace kv::bridge {

// Below these sizes a value is written into the delivering script; above, the page fetches it.
inline constexpr std::size_t kInlineJsonLimit = 8192;
inline constexpr std::size_t kInlineRawLimit = 1024;
// Object and array results longer than this are embedded through JSON.parse of a string literal.
inline constexpr std::size_t kJsonParseThreshold = 10240;
// No JSON.parse expression of this length or longer is built (2^30 - 2).
inline constexpr std::size_t kEmbedCeiling = (std::size_t{1} << 30) - 2;

// A result or error written as a script expression.
std::string embed_json(std::string_view json, std::size_t ceiling = kEmbedCeiling);

// <bridge object>.runCallback(id, expression)
std::string run_callback(std::uint32_t id, std::string_view expression);

// "new Uint8Array([1,2,3]).buffer"
std::string array_buffer_expression(const Bytes& bytes);
// "[1,2,3]"
std::string byte_array_json(const Bytes& bytes);

// console.error("<text>")
std::string console_error(std::string_view text);

// Fetches stored data `data_id` with the channel-fetch command and calls runCallback(id, value),
// where value is the fetched body, or when `index` is set, the message record around it.
std::string fetch_script(std::uint32_t id, std::uint32_t data_id, std::optional<std::uint32_t> index);

// Sends one value to `id` inline or through the data queue.
std::string response_channel_script(std::uint32_t id, InvokeResponse value, ChannelDataQueue& queue,
                                    platform::WebviewId webview = 0, std::uint64_t load = 0);

// Where a posted call's reply goes and how.
struct ReplyTarget {
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  bool custom_protocol_blocked = false;
  bool channel_fetch = false;
  platform::WebviewId webview = 0;  // where the reply goes; stored bodies are kept for it
  std::uint64_t load = 0;           // and the page load that made the call
};

// The script that answers a call that came as a posted message.
std::string response_script(const ReplyTarget& target, InvokeResponse response, ChannelDataQueue& queue);

// Channel records.
std::string channel_message_script(std::uint32_t id, std::uint32_t index, InvokeResponse body,
                                   ChannelDataQueue& queue, platform::WebviewId webview = 0,
                                   std::uint64_t load = 0);
std::string channel_end_script(std::uint32_t id, std::uint32_t count);

}  // namespace kv::bridge

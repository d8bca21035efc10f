// A service for bridge tests, with commands that the built-in modules do not have: results of a
// chosen size, raw bytes, an echo, page channels, a late answer, argument decoding and a handler that throws.
// Its keys are not in the compiled access table; grant_probe adds them for the local origin in window "main".
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bridge/args.h"
#include "config/context.h"
#include "shell/service.h"
#include "shell/shell.h"

namespace kv::testing {

inline void grant_probe(AppContext& context) {
  for (const char* command : {"json", "raw", "stream", "later", "throws", "echo"})
    context.access_table[std::string("plugin:probe|") + command] = {
        bridge::CommandGrant{bridge::GrantContext::local(), {"main"}, {}, {}}};
}

class ProbeService : public Service {
 public:
  std::string_view name() const override { return "probe"; }
  // "later" calls whose result and channel messages, end included, have been handed on.
  std::atomic<int> later_done{0};
  Result<void> initialize(const Json&, ServiceContext&) override { return {}; }

  bool invoke(CommandRequest& request, Responder respond) override {
    auto failed = [&](const std::string& message) { respond(InvokeResponse::error(message)); };
    if (request.command == "json") {  // {"size": n}: a JSON array text of exactly n bytes
      auto size = bridge::arg<std::uint32_t>(request, "size");
      if (!size) return failed(size.error()), true;
      respond({InvokeResponse::Kind::Json, array_text(*size), {}});
    } else if (request.command == "raw") {  // {"size": n}: n bytes, byte i = i % 251
      auto size = bridge::arg<std::uint32_t>(request, "size");
      if (!size) return failed(size.error()), true;
      respond(InvokeResponse::ok_raw(raw_bytes(*size)));
    } else if (request.command == "stream") {
      // {"onEvent": channel, "messages": [{"json": n} | {"raw": n} | {"value": v} | {"emit": name,
      // "payload": v}, ...]}: an "emit" item is an event to every listener, sent in its turn.
      auto channel = bridge::channel_arg(request, "onEvent");
      if (!channel) return failed(channel.error()), true;
      auto messages = bridge::optional_arg<Json>(request, "messages");
      if (!messages) return failed(messages.error()), true;
      for (const auto& m : messages->value_or(Json::array())) {
        if (m.contains("json"))
          channel->send(
              InvokeResponse{InvokeResponse::Kind::Json, array_text(m["json"].get<std::uint32_t>()), {}});
        else if (m.contains("raw"))
          channel->send_raw(raw_bytes(m["raw"].get<std::uint32_t>()));
        else if (m.contains("emit") && request.shell)
          request.shell->emit(m["emit"].get<std::string>(), m.value("payload", Json()));
        else
          channel->send(m["value"]);
      }
      respond(InvokeResponse::ok(nullptr));
    } else if (request.command == "later") {
      // {"ms": n, "value": v, "onEvent": channel (optional)}: after n ms, v to the channel and as
      // the result. Waits on its worker thread.
      auto ms = bridge::arg<std::uint32_t>(request, "ms");
      if (!ms) return failed(ms.error()), true;
      auto value = bridge::optional_arg<Json>(request, "value");
      if (!value) return failed(value.error()), true;
      {
        std::optional<bridge::Channel> channel;
        if (auto given = bridge::optional_arg<Json>(request, "onEvent"); given && *given) {
          auto parsed = bridge::channel_arg(request, "onEvent");
          if (!parsed) return failed(parsed.error()), true;
          channel = std::move(*parsed);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        if (channel) channel->send(value->value_or(nullptr));
        respond(InvokeResponse::ok(value->value_or(nullptr)));
      }  // the channel's end goes out with it
      ++later_done;
    } else if (request.command == "echo") {  // the payload back as it came: JSON or raw bytes
      if (const auto* bytes = std::get_if<Bytes>(&request.payload))
        respond(InvokeResponse::ok_raw(*bytes));
      else
        respond(InvokeResponse::ok(std::get<Json>(request.payload)));
    } else if (request.command == "throws") {
      throw std::runtime_error("probe threw");
    } else {
      return false;
    }
    return true;
  }

  // ["aaa..."] of exactly `size` bytes (at least 4).
  static std::string array_text(std::uint32_t size) {
    return "[\"" + std::string(size < 4 ? 0 : size - 4, 'a') + "\"]";
  }
  static Bytes raw_bytes(std::uint32_t size) {
    Bytes bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
  }
};

}  // namespace kv::testing

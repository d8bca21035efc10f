// Page channels and the channel data queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "platform/platform.h"
#include "shell/command.h"

namespace kv::bridge {

// Hands a script to a webview from any thread; dropped when the webview is gone.
class ScriptSink {
 public:
  virtual ~ScriptSink() = default;
  virtual void evaluate(platform::WebviewId webview, std::string script) = 0;
  // The same, but only while the webview still shows page load `load`.
  virtual void evaluate_for_load(platform::WebviewId webview, std::uint64_t /*load*/, std::string script) {
    evaluate(webview, std::move(script));
  }
};

// Bodies too large to inline in a script, waiting for the page to fetch them. Each is fetched at
// most once, and only by the page load it was stored for: the fetch command is open to every page,
// so the ids (a plain counter) must not let one page read another's data. Entries of a page load
// are dropped when the webview commits the next one.
class ChannelDataQueue {
 public:
  // Stores a JSON or raw body and returns its data id (0, 1, 2, ... over the run).
  // Bodies for a page load that has already ended are not kept.
  std::uint32_t push(InvokeResponse body, platform::WebviewId owner = 0, std::uint64_t load = 0);
  // Removes and returns the body, or nothing when no such id is waiting for this page load.
  std::optional<InvokeResponse> take(std::uint32_t id, platform::WebviewId requester = 0,
                                     std::uint64_t load = 0);
  // The webview now shows page load `load`: what earlier loads left is dropped.
  void begin_load(platform::WebviewId webview, std::uint64_t load);

 private:
  std::atomic<std::uint32_t> next_id_{0};
  std::mutex mutex_;
  struct Entry {
    platform::WebviewId owner;
    std::uint64_t load;
    InvokeResponse body;
  };
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::unordered_map<platform::WebviewId, std::uint64_t> current_load_;
};

// The native end of a channel that a page passed as a command argument. Copies share one stream;
// when the last copy goes, the page receives the end record with the number of messages sent.
class Channel {
 public:
  Channel(ScriptSink& sink, ChannelDataQueue& queue, platform::WebviewId webview, std::uint32_t id,
          std::uint64_t load = 0);

  std::uint32_t id() const;
  // Safe from any thread; each message takes the next index.
  void send(const Json& message);
  void send_raw(Bytes bytes);
  void send(InvokeResponse body);  // Json or Raw

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The channel id of an argument "__CHANNEL__:<id>", or the decoder's message.
Result<std::uint32_t> parse_channel_value(const Json& value);

}  // namespace kv::bridge

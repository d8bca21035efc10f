/*
 * Streams indexed messages from native code to one page load and holds the bodies that the page
 * must fetch for itself. A send claims an index, has a script built around the body and hands it
 * to the sink; building the script may push the body into the queue, from which take later removes
 * it. Webview and page load travel with both, so neither a script nor a stored body reaches a
 * later page. When the shared state dies, the end record follows through the same sink.
 */
#include "bridge/channel.h"

#include "bridge/delivery.h"
#include "bridge/json_text.h"
#include "bridge/request.h"

namespace kv::bridge {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}

std::uint32_t ChannelDataQueue::push(InvokeResponse body, platform::WebviewId owner, std::uint64_t load) {
  // The id is used up even when the body is then dropped, so a fetch with it finds nothing instead
  // of another body.
  const auto id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  // A webview that has not begun a load yet has no entry here, and its bodies are kept. With
  // current load 3, a body for load 2 is dropped and one for load 3 stored.
  if (const auto current = current_load_.find(owner);
      current != current_load_.end() && load < current->second)
    return id;  // its page is gone: nobody will fetch it
  entries_.insert_or_assign(id, Entry{owner, load, std::move(body)});
  return id;
}

std::optional<InvokeResponse> ChannelDataQueue::take(std::uint32_t id, platform::WebviewId requester,
                                                     std::uint64_t load) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // A request from the wrong webview or load leaves the entry in place, so the page it belongs to
  // can still take it.
  if (it == entries_.end() || it->second.owner != requester || it->second.load != load) return std::nullopt;
  auto body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

void ChannelDataQueue::begin_load(platform::WebviewId webview, std::uint64_t load) {
  std::lock_guard lock(mutex_);
  current_load_[webview] = load;
  std::erase_if(entries_,
                [&](const auto& entry) { return entry.second.owner == webview && entry.second.load < load; });
}

struct Channel::State {
  ScriptSink& sink;
  ChannelDataQueue& queue;
  platform::WebviewId webview;
  std::uint32_t id;
  std::uint64_t load;  // the page load that passed the channel; nothing goes to a later one
  std::atomic<std::uint32_t> next_index{0};

  State(ScriptSink& s, ChannelDataQueue& q, platform::WebviewId w, std::uint32_t i, std::uint64_t l)
      : sink(s), queue(q), webview(w), id(i), load(l) {}
  // Runs on whichever thread drops the last copy, so the sink, held by reference, must outlive
  // every copy. After messages 0, 1 and 2 the end record carries 3.
  ~State() { sink.evaluate_for_load(webview, load, channel_end_script(id, next_index.load())); }
};

Channel::Channel(ScriptSink& sink, ChannelDataQueue& queue, platform::WebviewId webview, std::uint32_t id,
                 std::uint64_t load)
    : state_(std::make_shared<State>(sink, queue, webview, id, load)) {}

std::uint32_t Channel::id() const {
  return state_->id;
}

void Channel::send(InvokeResponse body) {
  // Claimed before the script is built: two threads sending at once may hand over their scripts in
  // the other order, and the index still tells the messages' sequence.
  const auto index = state_->next_index.fetch_add(1);
  state_->sink.evaluate_for_load(state_->webview, state_->load,
                                 channel_message_script(state_->id, index, std::move(body), state_->queue,
                                                        state_->webview, state_->load));
}

void Channel::send(const Json& message) {
  send(InvokeResponse::ok(message));
}

void Channel::send_raw(Bytes bytes) {
  send(InvokeResponse::ok_raw(std::move(bytes)));
}

Result<std::uint32_t> parse_channel_value(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.starts_with(kChannelPrefix)) {
      // "__CHANNEL__:7" leaves "7" and gives 7; "__CHANNEL__:" and "__CHANNEL__:+7" fall through
      // to the error.
      const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
      // Decimal digits only; the "+" that header values may carry is not part of this form.
      if (!digits.empty() && digits.front() != '+')
        if (auto id = parse_u32(digits)) return *id;
    }
  }
  const std::string shown = value.is_string() ? value.get<std::string>() : dump_json(value);
  return fail("invalid channel value `" + shown + "`, expected a string in the `__CHANNEL__:ID` format");
}

}  // namespace kv::bridge

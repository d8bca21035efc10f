#include "bridge/channel.h"

#include "bridge/delivery.h"
#include "bridge/json_text.h"
#include "bridge/request.h"

namespace kv::bridge {

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}

std::uint32_t ChannelDataQueue::push(InvokeResponse body, platform::WebviewId owner) {
  const auto id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, std::make_pair(owner, std::move(body)));
  return id;
}

std::optional<InvokeResponse> ChannelDataQueue::take(std::uint32_t id, platform::WebviewId requester) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.first != requester) return std::nullopt;
  auto body = std::move(it->second.second);
  entries_.erase(it);
  return body;
}

struct Channel::State {
  ScriptSink& sink;
  ChannelDataQueue& queue;
  platform::WebviewId webview;
  std::uint32_t id;
  std::atomic<std::uint32_t> next_index{0};

  State(ScriptSink& s, ChannelDataQueue& q, platform::WebviewId w, std::uint32_t i)
      : sink(s), queue(q), webview(w), id(i) {}
  ~State() { sink.evaluate(webview, channel_end_script(id, next_index.load())); }
};

Channel::Channel(ScriptSink& sink, ChannelDataQueue& queue, platform::WebviewId webview, std::uint32_t id)
    : state_(std::make_shared<State>(sink, queue, webview, id)) {}

std::uint32_t Channel::id() const { return state_->id; }

void Channel::send(InvokeResponse body) {
  const auto index = state_->next_index.fetch_add(1);
  state_->sink.evaluate(state_->webview,
                        channel_message_script(state_->id, index, std::move(body), state_->queue, state_->webview));
}

void Channel::send(const Json& message) { send(InvokeResponse::ok(message)); }

void Channel::send_raw(Bytes bytes) { send(InvokeResponse::ok_raw(std::move(bytes))); }

Result<std::uint32_t> parse_channel_value(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.starts_with(kChannelPrefix)) {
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

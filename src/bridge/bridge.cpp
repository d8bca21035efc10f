#include "bridge/bridge.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include "bridge/delivery.h"
#include "bridge/invoke_key.h"
#include "bridge/request.h"
#include "bridge/scripts.h"
#include "config/names.h"
#include "formats/url.h"
#include "platform/headers.h"
#include "shell/shell.h"

namespace kv::bridge {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

platform::Headers cors_headers() {
  return {{platform::kAllowOriginHeader, "*"}, {"Access-Control-Expose-Headers", kResponseHeader}};
}

platform::SchemeResponse text_response(std::uint16_t status, std::string_view text) {
  platform::SchemeResponse response{status, cors_headers(), bytes_of(text)};
  response.headers.emplace_back("Content-Type", "text/plain");
  return response;
}

// Makes a responder answer at most once, whatever a handler does.
Responder once(Responder respond) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, respond = std::move(respond)](InvokeResponse response) {
    if (!done->exchange(true)) respond(std::move(response));
  };
}

// scheme://host[:port], or empty for a URL without a host (about:blank, data:, ...).
std::string tuple_origin(std::string_view url) {
  const auto parsed = formats::Url::parse(url);
  if (!parsed || !parsed->host_ || parsed->host_->empty()) return {};
  return parsed->scheme() + "://" + parsed->host();
}

// The answer of a request that was held unanswered and had to be let go.
constexpr std::string_view kDroppedCall = "call dropped";

// A call is dropped without any reply; a diagnostic line says why (never with the key).
// One write for the whole line: refusals on several threads at once must not interleave.
void refuse_in_silence(std::string_view why = "whose invoke key did not match") {
  std::cerr << ("Kestravo: dropped a call " + std::string(why) + "\n");
}

InvokeResponse not_found(std::string_view name) {
  return InvokeResponse::error("Command " + std::string(name) + " not found");
}

}  // namespace

platform::SchemeResponse scheme_response(InvokeResponse response) {
  platform::SchemeResponse out{200, cors_headers(), {}};
  switch (response.kind) {
    case InvokeResponse::Kind::Json:
      out.headers.emplace_back("Content-Type", "application/json");
      out.headers.emplace_back(kResponseHeader, "ok");
      out.body = bytes_of(response.json);
      break;
    case InvokeResponse::Kind::Raw:
      out.headers.emplace_back("Content-Type", "application/octet-stream");
      out.headers.emplace_back(kResponseHeader, "ok");
      out.body = std::move(response.bytes);  // raw results can be many MiB
      break;
    case InvokeResponse::Kind::Error:
      out.headers.emplace_back("Content-Type", "application/json");
      out.headers.emplace_back(kResponseHeader, "error");
      out.body = bytes_of(response.json);
      break;
  }
  return out;
}

Result<std::unique_ptr<Bridge>> Bridge::create(Shell& shell) {
  auto key = make_invoke_key(shell.platform());
  if (!key) return fail("failed to create the invoke key: " + key.error());
  const auto& context = shell.context();
  return std::make_unique<Bridge>(
      shell, std::make_unique<AccessControl>(context.access_table, context.denied_table), std::move(*key));
}

Bridge::Bridge(Shell& shell, std::unique_ptr<AccessControl> access, std::string invoke_key)
    : shell_(shell), access_(std::move(access)), invoke_key_(std::move(invoke_key)) {}

Bridge::~Bridge() = default;

std::vector<platform::DocumentScript> Bridge::page_scripts(const std::string& window_label,
                                                           const std::string& webview_label) const {
  const auto& context = shell_.context();
  PageScriptValues values;
  values.invoke_key = invoke_key_;
  values.window_label = window_label;
  values.webview_label = webview_label;
  values.pattern = context.pattern;
  values.freeze_prototype = context.config.security.freeze_prototype;
  values.module_scripts = shell_.module_and_service_scripts();
  return bridge::page_scripts(values);
}

void Bridge::page_committed(platform::WebviewId webview, const std::string& url) {
  auto& page = pages_[webview];
  ++page.load;
  page.origin = tuple_origin(url);
  data_.begin_load(webview, page.load);
  // The page that made them is gone; the engine has cancelled their requests.
  auto parked = std::move(page.parked);
  page.parked.clear();
  page.parked_bytes = 0;
  for (auto& entry : parked) entry.respond(text_response(500, kDroppedCall));
}

void Bridge::park(platform::WebviewId webview, platform::SchemeResponder respond,
                  std::shared_ptr<platform::SchemeBody> body) {
  auto& page = pages_[webview];
  const auto id = ++next_parked_;
  page.parked.push_back({id, std::move(respond), 0});
  if (page.parked.size() > kMaxParked) {
    auto oldest = std::move(page.parked.front());
    page.parked.pop_front();
    page.parked_bytes -= oldest.body_size;
    oldest.respond(text_response(500, kDroppedCall));
  }
  if (!body) return;
  // The body is measured on a worker, never read on the UI thread, and never read past the bound.
  shell_.workers().submit([this, webview, id, body = std::move(body)] {
    const auto length = body->length_up_to(kMaxParkedBytes);
    shell_.platform().post([this, webview, id, length] { count_parked(webview, id, length); });
  });
}

void Bridge::count_parked(platform::WebviewId webview, std::uint64_t id, std::size_t length) {
  auto& page = pages_[webview];
  const auto entry =
      std::find_if(page.parked.begin(), page.parked.end(), [id](const auto& p) { return p.id == id; });
  if (entry == page.parked.end()) return;  // already let go
  if (length > kMaxParkedBytes) {
    auto respond = std::move(entry->respond);
    page.parked.erase(entry);
    respond(text_response(500, kDroppedCall));
    return;
  }
  entry->body_size = length;
  page.parked_bytes += length;
  while (page.parked_bytes > kMaxParkedBytes) {
    auto oldest = std::move(page.parked.front());
    page.parked.pop_front();
    page.parked_bytes -= oldest.body_size;
    oldest.respond(text_response(500, kDroppedCall));
  }
}

void Bridge::handle_scheme_request(platform::WebviewId webview, platform::SchemeRequest request,
                                   platform::SchemeResponder respond) {
  if (request.method == "OPTIONS") {
    platform::SchemeResponse response{200, cors_headers(), {}};
    response.headers.emplace_back("Access-Control-Allow-Headers", "*");
    respond(std::move(response));
    return;
  }
  if (request.method != "POST") {
    respond(text_response(405, "only POST and OPTIONS are allowed"));
    return;
  }
  const auto owner = shell_.webviews().owner(webview);
  if (!owner) {
    respond(text_response(500, "failed to acquire webview reference"));
    return;
  }
  // The key is compared as soon as its header is read: a request without it is never parsed, and
  // bodies are decoded on the worker pool, away from the UI thread.
  auto key = scheme_invoke_key(request);
  if (!key) {
    respond(text_response(500, key.error()));
    return;
  }
  // The engine names the requesting frame's origin. A frame of another origin than the page gets
  // nothing, even with the key: the same silence as for a wrong key. The engine sends the origin
  // in the form the page's is kept in, so it is parsed only when the text differs. A header that
  // names no origin at all (missing, not text, not a URL) is the decoder's to refuse, with its
  // message.
  const auto& page = pages_[webview];
  const auto* origin = find_header(request.headers, "Origin");
  bool from_page = true;
  if (!page.origin.empty() && origin && is_header_text(*origin) && *origin != page.origin)
    from_page = !formats::Url::parse(*origin) || tuple_origin(*origin) == page.origin;
  if (!invoke_key_matches(invoke_key_, *key) || !from_page) {
    refuse_in_silence(from_page ? "whose invoke key did not match" : "from a frame of another origin");
    park(webview, std::move(respond), std::move(request.body));
    return;
  }
  auto head = decode_scheme_head(request);
  if (!head) {
    respond(text_response(500, head.error()));
    return;
  }
  Caller caller{owner->window_label, owner->webview_label, webview, page.load};
  // Everything the access check needs is known before the body: a refused call is answered here,
  // and its body, left in the engine, goes with the request unread.
  if (auto refused = refusal(caller, head->call)) {
    respond(scheme_response(std::move(*refused)));
    return;
  }
  shell_.workers().submit([this, caller = std::move(caller), head = std::move(*head),
                           body = std::move(request.body), respond = std::move(respond)]() mutable {
    Bytes bytes;
    if (body) {
      auto read = body->read(head.body_limit());
      body.reset();  // the engine's copy can go while the command runs
      if (!read) {
        respond(text_response(500, read.error()));
        return;
      }
      if (!*read) {
        respond(text_response(500, body_too_large(head.json)));
        return;
      }
      bytes = std::move(**read);
    }
    auto call = with_scheme_payload(std::move(head), std::move(bytes));
    if (!call) {
      respond(text_response(500, call.error()));
      return;
    }
    dispatch(caller, std::move(*call), [respond = std::move(respond)](InvokeResponse response) {
      respond(scheme_response(std::move(response)));
    });
  });
}

void Bridge::handle_message(platform::WebviewId webview, std::string message, std::string page_url) {
  const auto owner = shell_.webviews().owner(webview);
  if (!owner) return;
  Caller caller{owner->window_label, owner->webview_label, webview, pages_[webview].load};
  shell_.workers().submit([this, caller = std::move(caller), message = std::move(message),
                           page_url = std::move(page_url)]() mutable {
    auto answer = [&](std::uint32_t error, InvokeResponse response) {
      const ReplyTarget target{0, error, false, false, caller.webview, caller.load};
      evaluate_for_load(caller.webview, caller.load, response_script(target, std::move(response), data_));
    };
    // The key, the command and the callbacks come first in the record: they are read without
    // decoding the rest, so that a call without the key, a refused call and one too large cost
    // no more than that scan. A small record is decoded in full all the same, for the decoder's
    // own message about whatever is wrong with it.
    const auto head = scan_record_head(message);
    const bool small = message.size() <= kMaxRecordHead;
    if (head.invoke_key ? !invoke_key_matches(invoke_key_, *head.invoke_key) : !small) {
      refuse_in_silence(head.invoke_key ? "whose invoke key did not match" : "without an invoke key");
      return;
    }
    if (head.complete()) {
      Call call;
      call.command = *head.command;
      call.caller_url = page_url;
      if (auto refused = refusal(caller, call)) {
        answer(*head.error, std::move(*refused));
        return;
      }
      if (message.size() > kMaxJsonBody) {
        answer(*head.error, InvokeResponse::error(body_too_large(true)));
        return;
      }
    } else if (!small) {
      evaluate_for_load(
          caller.webview, caller.load,
          console_error("JSON error: a call's record longer than " + std::to_string(kMaxRecordHead) +
                        " bytes must begin with its invoke key, `cmd`, `callback` and `error`"));
      return;
    }
    auto call = decode_posted_message(message, std::move(page_url));
    message = {};
    if (!call) {
      evaluate_for_load(caller.webview, caller.load, console_error("JSON error: " + call.error()));
      return;
    }
    ReplyTarget target{
        call->callback, call->error, call->custom_protocol_blocked, call->command == kChannelFetchCommand,
        caller.webview, caller.load};
    dispatch(caller, std::move(*call), [this, target](InvokeResponse response) {
      evaluate_for_load(target.webview, target.load, response_script(target, std::move(response), data_));
    });
  });
}

std::optional<InvokeResponse> Bridge::refusal(const Caller& caller, const Call& call) const {
  const auto verdict = access_->check(
      call.command, caller.window_label, caller.webview_label,
      call.caller ? classify_origin(*call.caller, call.caller_url) : classify_origin(call.caller_url));
  if (verdict) return std::nullopt;
  return InvokeResponse::error(verdict.error());
}

void Bridge::dispatch(const Caller& caller, Call call, Responder respond) {
  if (!invoke_key_matches(invoke_key_, call.invoke_key)) {
    // No reply of any kind: the page's call never settles.
    refuse_in_silence();
    return;
  }
  respond = once(std::move(respond));

  // Unchecked commands (channel fetch, application commands) pass here without grants. Both
  // transports have asked already, before the body; this asks about the call as decoded.
  if (auto refused = refusal(caller, call)) {
    respond(std::move(*refused));
    return;
  }
  if (!std::string_view(call.command).starts_with(kPluginPrefix)) {
    // The program registers no application commands.
    respond(not_found(call.command));
    return;
  }

  CommandRequest request;
  request.key = std::move(call.command);
  request.payload = std::move(call.payload);
  request.headers = std::move(call.headers);
  request.window_label = caller.window_label;
  request.webview_label = caller.webview_label;
  request.webview = caller.webview;
  request.page_load = caller.load;
  request.shell = &shell_;
  request.bridge = this;

  // Already on a worker thread: the command runs here.
  const std::string module(key_module(request.key));
  request.command = std::string(key_command(request.key));
  CommandHandler* handler = shell_.find_handler(module);
  if (!handler) {
    respond(not_found(request.command));
    return;
  }
  try {
    if (!handler->invoke(request, respond)) respond(not_found(request.command));
  } catch (const std::exception& e) {
    // A handler must not throw; if one does, the call fails instead of the process.
    respond(InvokeResponse::error(e.what()));
  }
}

void Bridge::evaluate(platform::WebviewId webview, std::string script) {
  deliver({webview, std::nullopt, std::move(script), std::nullopt});
}

void Bridge::evaluate_for_load(platform::WebviewId webview, std::uint64_t load, std::string script) {
  deliver({webview, load, std::move(script), std::nullopt});
}

void Bridge::evaluate_labelled(std::string webview_label, std::string script) {
  deliver({0, std::nullopt, std::move(script), std::move(webview_label)});
}

void Bridge::deliver(Delivery delivery) {
  {
    std::lock_guard lock(outbox_mutex_);
    outbox_.push_back(std::move(delivery));
    if (flush_posted_) return;  // the flush on its way takes this one too
    flush_posted_ = true;
  }
  shell_.platform().post([this] { flush_deliveries(); });
}

void Bridge::flush_deliveries() {
  std::vector<Delivery> queued;
  {
    std::lock_guard lock(outbox_mutex_);
    queued.swap(outbox_);
    flush_posted_ = false;
  }
  // Usually one webview; a short list keeps each one's scripts in the order they came.
  struct Batch {
    platform::WebviewId webview;
    bool live;
    std::vector<std::string> scripts;
    std::size_t bytes = 0;
  };
  std::vector<Batch> batches;
  for (auto& delivery : queued) {
    if (delivery.label) {
      const auto found = shell_.webviews().labelled(*delivery.label);
      if (!found) continue;
      delivery.webview = *found;
    }
    auto batch = std::find_if(batches.begin(), batches.end(),
                              [&](const Batch& b) { return b.webview == delivery.webview; });
    if (batch == batches.end()) {
      batches.push_back({delivery.webview, shell_.webviews().owner(delivery.webview).has_value(), {}});
      batch = std::prev(batches.end());
    }
    if (!batch->live) continue;
    if (delivery.load) {
      const auto page = pages_.find(delivery.webview);
      if ((page == pages_.end() ? 0 : page->second.load) != *delivery.load) continue;
    }
    if (batch->bytes + delivery.script.size() > kMaxEvaluationBytes && !batch->scripts.empty()) {
      shell_.platform().evaluate_scripts(batch->webview, std::move(batch->scripts));
      batch->scripts.clear();
      batch->bytes = 0;
    }
    batch->bytes += delivery.script.size();
    batch->scripts.push_back(std::move(delivery.script));
  }
  for (auto& batch : batches)
    if (!batch.scripts.empty()) shell_.platform().evaluate_scripts(batch.webview, std::move(batch.scripts));
}

}  // namespace kv::bridge

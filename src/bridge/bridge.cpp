#include "bridge/bridge.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include "bridge/delivery.h"
#include "bridge/invoke_key.h"
#include "bridge/scripts.h"
#include "config/names.h"
#include "platform/headers.h"
#include "shell/shell.h"

namespace kv::bridge {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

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
  const auto caller = shell_.webviews().owner(webview);
  if (!caller) {
    respond(text_response(500, "failed to acquire webview reference"));
    return;
  }
  auto call = decode_scheme_request(request);
  if (!call) {
    respond(text_response(500, call.error()));
    return;
  }
  dispatch(*caller, webview, std::move(*call),
           [respond = std::move(respond)](InvokeResponse response) { respond(scheme_response(std::move(response))); });
}

void Bridge::handle_message(platform::WebviewId webview, std::string message, std::string page_url) {
  const auto caller = shell_.webviews().owner(webview);
  if (!caller) return;
  auto call = decode_posted_message(message, std::move(page_url));
  if (!call) {
    evaluate(webview, console_error("JSON error: " + call.error()));
    return;
  }
  ReplyTarget target{call->callback, call->error, call->custom_protocol_blocked,
                     call->command == kChannelFetchCommand, webview};
  dispatch(*caller, webview, std::move(*call), [this, webview, target](InvokeResponse response) {
    evaluate(webview, response_script(target, std::move(response), data_));
  });
}

void Bridge::dispatch(const WebviewOwner& caller, platform::WebviewId webview, Call call, Responder respond) {
  if (!invoke_key_matches(invoke_key_, call.invoke_key)) {
    // No reply of any kind: the page's call never settles. A request over the IPC scheme stays
    // pending until its webview goes away (the platform holds an unanswered request).
    std::cerr << "Kestravo: dropped a call whose invoke key did not match\n";
    return;
  }
  respond = once(std::move(respond));

  // Unchecked commands (channel fetch, application commands) pass here without grants.
  const auto verdict =
      access_->check(call.command, caller.window_label, caller.webview_label, classify_origin(call.caller_url));
  if (!verdict) {
    respond(InvokeResponse::error(verdict.error()));
    return;
  }
  const bool plugin = std::string_view(call.command).starts_with(kPluginPrefix);

  CommandRequest request;
  request.key = call.command;
  request.payload = std::move(call.payload);
  request.headers = std::move(call.headers);
  request.window_label = caller.window_label;
  request.webview_label = caller.webview_label;
  request.webview = webview;
  request.shell = &shell_;
  request.bridge = this;

  shell_.workers().submit([this, plugin, request = std::move(request), respond = std::move(respond)]() mutable {
    if (!plugin) {
      // The program registers no application commands.
      respond(not_found(request.key));
      return;
    }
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
  });
}

void Bridge::evaluate(platform::WebviewId webview, std::string script) {
  shell_.platform().post([this, webview, script = std::move(script)]() mutable {
    if (shell_.webviews().owner(webview)) shell_.platform().evaluate_script(webview, std::move(script));
  });
}

}  // namespace kv::bridge

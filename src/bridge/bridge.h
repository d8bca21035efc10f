// The native half of the page bridge: injects the page scripts, receives calls over the IPC scheme
// and as posted messages, checks them, runs them on the worker pool and delivers the replies.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/acl/access.h"
#include "config/config.h"
#include "bridge/channel.h"
#include "bridge/request.h"
#include "platform/platform.h"
#include "shell/command.h"

namespace kv {
class Shell;
struct WebviewOwner;
}  // namespace kv

namespace kv::bridge {

class Bridge : public ScriptSink {
 public:
  // Draws the run's invoke key and checks calls against the context's access tables. Fails only
  // when the OS random source does.
  static Result<std::unique_ptr<Bridge>> create(Shell& shell);
  Bridge(Shell& shell, std::unique_ptr<AccessControl> access, std::string invoke_key);
  ~Bridge() override;

  // The page scripts of a webview with these labels (the composition gives them to every webview).
  std::vector<platform::DocumentScript> page_scripts(const std::string& window_label,
                                                     const std::string& webview_label) const;

  // The two transports; UI thread.
  void handle_scheme_request(platform::WebviewId webview, platform::SchemeRequest request,
                             platform::SchemeResponder respond);
  void handle_message(platform::WebviewId webview, std::string message, std::string page_url);

  // Evaluates a script in the webview, from any thread; dropped when the webview is gone.
  void evaluate(platform::WebviewId webview, std::string script) override;

  ChannelDataQueue& data() { return data_; }
  Channel channel(platform::WebviewId webview, std::uint32_t id) { return Channel(*this, data_, webview, id); }

  // For the page scripts and tests in this process; never to be logged.
  const std::string& invoke_key() const { return invoke_key_; }

 private:
  void dispatch(const WebviewOwner& caller, platform::WebviewId webview, Call call, Responder respond);

  Shell& shell_;
  std::unique_ptr<AccessControl> access_;
  std::string invoke_key_;
  ChannelDataQueue data_;
};

// The answer to a call over the IPC scheme.
platform::SchemeResponse scheme_response(InvokeResponse response);

}  // namespace kv::bridge

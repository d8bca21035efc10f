// The native half of the page bridge: injects the page scripts, receives calls over the IPC scheme
// and as posted messages, checks them, runs them on the worker pool and delivers the replies.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/channel.h"
#include "bridge/request.h"
#include "config/acl/access.h"
#include "config/config.h"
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

  // A top-level navigation of the webview committed: what the bridge held for the page before it
  // ends. UI thread.
  void page_committed(platform::WebviewId webview, const std::string& url);

  // The two transports; UI thread.
  void handle_scheme_request(platform::WebviewId webview, platform::SchemeRequest request,
                             platform::SchemeResponder respond);
  void handle_message(platform::WebviewId webview, std::string message, std::string page_url);

  // Evaluates a script in the webview, from any thread; dropped when the webview is gone, or for
  // the second form, when the webview no longer shows that page load. Scripts reach each webview
  // in the order they were handed over; those that queue up while the UI thread is busy run as one
  // evaluation (a fast download sends thousands of progress messages).
  void evaluate(platform::WebviewId webview, std::string script) override;
  void evaluate_for_load(platform::WebviewId webview, std::uint64_t load, std::string script) override;
  // The same for the webview with this label, found when the script is delivered (events are
  // addressed by label); in order with the scripts above, dropped when there is no such webview.
  void evaluate_labelled(std::string webview_label, std::string script);

  ChannelDataQueue& data() { return data_; }
  Channel channel(platform::WebviewId webview, std::uint64_t load, std::uint32_t id) {
    return Channel(*this, data_, webview, id, load);
  }

  // For the page scripts and tests in this process; never to be logged.
  const std::string& invoke_key() const { return invoke_key_; }

 private:
  // Who made a call: the labels the access check needs, copied on the UI thread.
  struct Caller {
    std::string window_label;
    std::string webview_label;
    platform::WebviewId webview = 0;
    std::uint64_t load = 0;
  };

  // What the bridge keeps per webview, for the page load it shows; UI thread only.
  struct Page {
    std::uint64_t load = 0;  // counts committed top-level loads
    std::string origin;      // scheme://host[:port] of the committed page; empty when it has none
    // Requests refused in silence: their responders are held so that they stay unanswered, within
    // the bounds below; released when the page goes. The engine keeps each request's body until
    // it is answered, so the bodies count against the bound once a worker has measured them.
    struct Parked {
      std::uint64_t id = 0;
      platform::SchemeResponder respond;
      std::size_t body_size = 0;
    };
    std::deque<Parked> parked;
    std::size_t parked_bytes = 0;
  };

  void park(platform::WebviewId webview, platform::SchemeResponder respond,
            std::shared_ptr<platform::SchemeBody> body);
  // A parked request's body turned out `length` bytes long (or longer than the bound).
  void count_parked(platform::WebviewId webview, std::uint64_t id, std::size_t length);

  // The access check's answer when it refuses the call; nothing when the call may go on.
  std::optional<InvokeResponse> refusal(const Caller& caller, const Call& call) const;

  // Checks the key and the access table and runs the command; on a worker thread.
  void dispatch(const Caller& caller, Call call, Responder respond);

  // A script on its way to a page; `load` unset for one that goes to whatever page is shown, and
  // `label` set for one whose webview is looked up on delivery.
  struct Delivery {
    platform::WebviewId webview = 0;
    std::optional<std::uint64_t> load;
    std::string script;
    std::optional<std::string> label;
  };
  // Queues a delivery, any thread; the first of a burst posts the flush.
  void deliver(Delivery delivery);
  // Evaluates what has queued up, per webview in order; UI thread.
  void flush_deliveries();

  Shell& shell_;
  std::unique_ptr<AccessControl> access_;
  std::string invoke_key_;
  ChannelDataQueue data_;
  std::unordered_map<platform::WebviewId, Page> pages_;
  std::uint64_t next_parked_ = 0;

  std::mutex outbox_mutex_;
  std::vector<Delivery> outbox_;
  bool flush_posted_ = false;  // a flush is on its way to the UI thread
};

// Scripts of one flush for one webview beyond this many bytes go in a further evaluation.
inline constexpr std::size_t kMaxEvaluationBytes = 1024 * 1024;

// How many requests refused in silence each webview holds, and how many bytes of body; past either,
// the oldest are answered with an error (a body larger than the byte bound as soon as it is measured).
inline constexpr std::size_t kMaxParked = 16;
inline constexpr std::size_t kMaxParkedBytes = 1024 * 1024;

// The answer to a call over the IPC scheme.
platform::SchemeResponse scheme_response(InvokeResponse response);

}  // namespace kv::bridge

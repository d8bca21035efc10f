// Events: the listener registry that pages fill through the event module, the native listeners of
// the shell, and emission to both. Names are checked before anything is recorded or delivered.
//
// Threads: everything here may be called from any thread. The registry's lock is held only while
// an entry is inserted, looked up or removed; scripts are built and delivered outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/command.h"

namespace kv::bridge {

using EventId = std::uint32_t;

// Where an event goes, or which emissions a listener hears.
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for AnyLabel, Window, Webview and WebviewWindow

  static EventTarget any() { return {}; }
  static EventTarget any_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
  // {"kind": "Window", "label": "main"}; fails with the decoder's reason.
  static Result<EventTarget> from_json(const Json& value);
  Json to_json() const;
  bool operator==(const EventTarget&) const = default;
};

// Whether a listener registered with `listener` hears an emission to `emission`.
bool target_matches(const EventTarget& emission, const EventTarget& listener);

// The script that records a page listener in the page's table; it fails when the page has no
// callback `handler` (a page that replaced the caller has none).
std::string listen_script(std::string_view event, const EventTarget& target, EventId id,
                          std::uint32_t handler);
// The script that hands an event to the page's listeners `ids`.
std::string emit_script(std::string_view event, std::string_view payload_json,
                        const std::vector<EventId>& ids);

class Events {
 public:
  // Hands a script to the webview with this label; dropped silently when there is none.
  using Deliver = std::function<void(const std::string& webview_label, std::string script)>;
  using NativeListener = std::function<void(std::string_view event, const Json& payload)>;

  explicit Events(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Ids come from one counter, starting at 0.
  EventId next_id() { return next_id_.fetch_add(1); }

  // Page generations: every replaced page of a webview starts a new one. A listener whose
  // registration ran in an older generation than the current one is not recorded.
  std::uint64_t generation(const std::string& webview_label);
  // Records a page listener; false (nothing recorded) when the page has been replaced since
  // `generation`.
  bool record(const std::string& webview_label, std::uint64_t generation, const std::string& event,
              EventTarget target, EventId id);
  // Removes the record with this id under `event`, whichever webview holds it.
  void remove(const std::string& event, EventId id);
  // The webview's page is gone, and with it the page's side of every listener.
  void page_replaced(const std::string& webview_label);

  // Whether any page listens for `event` with a target that `match` accepts.
  bool page_listens(const std::string& event, const std::function<bool(const EventTarget&)>& match);

  // A listener of the shell's own, called on the emitting thread for every emission of `event`.
  void listen_native(std::string event, NativeListener listener);

  // To every listener of the name; an absent payload is null. Fails only on a forbidden name.
  Result<void> emit(std::string_view event, const Json& payload);
  // To the listeners whose target matches (every "Any" listener included).
  Result<void> emit_to(const EventTarget& target, std::string_view event, const Json& payload);
  // To the page listeners whose target `hears` accepts, and to the native listeners of the name.
  Result<void> emit_where(const std::function<bool(const EventTarget&)>& hears, std::string_view event,
                          const Json& payload);

 private:
  struct Entry {
    EventTarget target;
    EventId id;
  };
  struct Page {
    std::uint64_t generation = 0;
    std::map<std::string, std::vector<Entry>, std::less<>> listeners;  // by event name
  };

  Deliver deliver_;
  std::atomic<EventId> next_id_{0};
  std::mutex mutex_;
  std::map<std::string, Page, std::less<>> pages_;  // by webview label
  std::multimap<std::string, NativeListener, std::less<>> native_;
};

}  // namespace kv::bridge

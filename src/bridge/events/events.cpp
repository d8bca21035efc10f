/*
 * Keeps the event listeners of each page and of native code, and delivers emitted events to those
 * whose target matches. Page listeners are recorded by webview label under a generation number,
 * which rises when the page is replaced so that late registrations for the old page are refused.
 * An emission gathers matching ids and native listeners under the lock, then releases it and hands
 * one script to each page concerned before calling the native listeners. The script builders
 * supply the page's half: one fills a listener table in the window, the other calls the dispatch
 * function with the ids.
 */
#include "bridge/events/events.h"

#include <array>
#include <utility>

#include "bridge/args.h"
#include "bridge/json_text.h"
#include "config/names.h"
#include "formats/event_name.h"

namespace kv::bridge {

namespace {

using Kind = EventTarget::Kind;

// The one table for reading and writing kinds. The error text in from_json lists the same names by
// hand, so a new kind has to be added in both places.
constexpr std::array<std::pair<Kind, std::string_view>, 6> kKindNames{{
    {Kind::Any, "Any"},
    {Kind::AnyLabel, "AnyLabel"},
    {Kind::App, "App"},
    {Kind::Window, "Window"},
    {Kind::Webview, "Webview"},
    {Kind::WebviewWindow, "WebviewWindow"},
}};

bool labelled(Kind kind) {
  return kind != Kind::Any && kind != Kind::App;
}

std::string ids_json(const std::vector<EventId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back(',');
    out.append(std::to_string(ids[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace

Result<EventTarget> EventTarget::from_json(const Json& value) {
  if (!value.is_object()) return fail(invalid_type_reason(value, "internally tagged enum EventTarget"));
  const auto kind = value.find("kind");
  if (kind == value.end()) return fail("missing field `kind`");
  if (!kind->is_string()) return fail(invalid_type_reason(*kind, "variant identifier"));
  const auto name = kind->get<std::string>();
  for (const auto& [k, text] : kKindNames) {
    if (name != text) continue;
    EventTarget target{k, {}};
    // Any and App return before the label is looked at, so a label sent along with them is
    // ignored, even one of the wrong type.
    if (!labelled(k)) return target;
    const auto label = value.find("label");
    if (label == value.end()) return fail("missing field `label`");
    if (!label->is_string()) return fail(invalid_type_reason(*label, "a string"));
    target.label = label->get<std::string>();
    return target;
  }
  return fail("unknown variant `" + name +
              "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
}

Json EventTarget::to_json() const {
  Json out = Json::object();
  for (const auto& [k, text] : kKindNames)
    if (k == kind) out["kind"] = std::string(text);
  // Written only for the kinds that from_json demands it for, so the output can be read back.
  if (labelled(kind)) out["label"] = label;
  return out;
}

// An emission to Window "main" reaches listeners on Window "main", AnyLabel "main" and Any, but
// not Webview "main" or Window "other".
bool target_matches(const EventTarget& emission, const EventTarget& listener) {
  if (emission.kind == Kind::Any || listener.kind == Kind::Any) return true;
  // App has no label to compare, so it is settled here: it matches App alone, Any having been
  // handled above.
  if (emission.kind == Kind::App || listener.kind == Kind::App) return emission.kind == listener.kind;
  if (emission.label != listener.label) return false;
  // A labelled emission reaches listeners of the same kind and "AnyLabel" listeners; an "AnyLabel"
  // emission reaches every labelled listener.
  return emission.kind == Kind::AnyLabel || listener.kind == Kind::AnyLabel || emission.kind == listener.kind;
}

// The script throws before it touches the table when the handler is not registered, so no dead
// entry is left behind. The tables are created without a prototype, so an event named like an
// inherited member, such as "constructor", starts out absent. Entries are configurable, which
// allows them to be deleted later.
std::string listen_script(std::string_view event, const EventTarget& target, EventId id,
                          std::uint32_t handler) {
  const std::string handler_id = std::to_string(handler);
  return std::string(
             "(function () {\n"
             "  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);\n"
             "  if (!window.") +
         kBridgeObject + ".callbacks.has(" + handler_id + ")) throw new Error('no callback with id " +
         handler_id +
         "');\n"
         "  if (!own(window, '" +
         kEventListeners + "')) window['" + kEventListeners + "'] = Object.create(null);\n" +
         "  const table = window['" + kEventListeners + "'];\n" + "  const event = " + json_string(event) +
         ";\n" + "  if (!own(table, event)) table[event] = Object.create(null);\n" +
         "  Object.defineProperty(table[event], " + std::to_string(id) + ", {\n" +
         "    value: { target: " + dump_json(target.to_json()) + ", handlerId: " + handler_id + " },\n" +
         "    configurable: true,\n"
         "    enumerable: true,\n"
         "  });\n"
         "})()";
}

// The payload goes in unquoted and must be a complete JSON text. A page that has not defined the
// dispatch function skips the event without an error.
std::string emit_script(std::string_view event, std::string_view payload_json,
                        const std::vector<EventId>& ids) {
  const std::string dispatch = std::string("window['") + kEventDispatch + "']";
  return "if (typeof " + dispatch + " === 'function') " + dispatch + "({event: " + json_string(event) +
         ", payload: " + std::string(payload_json) + "}, " + ids_json(ids) + ")";
}

// Read this before starting a registration and pass it to record, which can then tell whether the
// page was replaced in between.
std::uint64_t Events::generation(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(webview_label);
  return it == pages_.end() ? 0 : it->second.generation;
}

bool Events::record(const std::string& webview_label, std::uint64_t generation, const std::string& event,
                    EventTarget target, EventId id) {
  std::lock_guard lock(mutex_);
  Page& page = pages_[webview_label];
  // If the generation was 4 when read and page_replaced has since made it 5, nothing is added and
  // the caller learns that the listener does not exist.
  if (page.generation != generation) return false;
  page.listeners[event].push_back({std::move(target), id});
  return true;
}

void Events::remove(const std::string& event, EventId id) {
  std::lock_guard lock(mutex_);
  // The id comes without a webview label, so every page is searched. Erasing an emptied list
  // changes only that page's own map, and the outer loop stays valid.
  for (auto& [label, page] : pages_) {
    auto it = page.listeners.find(event);
    if (it == page.listeners.end()) continue;
    std::erase_if(it->second, [id](const Entry& e) { return e.id == id; });
    if (it->second.empty()) page.listeners.erase(it);
  }
}

void Events::page_replaced(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  Page& page = pages_[webview_label];
  // The page's entry is kept and only its listeners are cleared. Erasing it would lose the count,
  // and a registration begun for an earlier page could then match again.
  ++page.generation;
  page.listeners.clear();
}

// Stops at the first match. The predicate runs with the lock held, so registrations and emissions
// on other threads wait for it.
bool Events::page_listens(const std::string& event, const std::function<bool(const EventTarget&)>& match) {
  std::lock_guard lock(mutex_);
  for (const auto& [label, page] : pages_) {
    auto it = page.listeners.find(event);
    if (it == page.listeners.end()) continue;
    for (const auto& entry : it->second)
      if (match(entry.target)) return true;
  }
  return false;
}

void Events::listen_native(std::string event, NativeListener listener) {
  std::lock_guard lock(mutex_);
  native_.emplace(std::move(event), std::move(listener));
}

Result<void> Events::emit(std::string_view event, const Json& payload) {
  return emit_to(EventTarget::any(), event, payload);
}

Result<void> Events::emit_to(const EventTarget& target, std::string_view event, const Json& payload) {
  return emit_where([&target](const EventTarget& listener) { return target_matches(target, listener); },
                    event, payload);
}

Result<void> Events::emit_where(const std::function<bool(const EventTarget&)>& hears, std::string_view event,
                                const Json& payload) {
  // Checked before any listener is looked up, so a bad name reaches nobody and the caller gets the
  // error.
  if (auto checked = formats::check_event_name(event); !checked) return checked;
  std::vector<std::pair<std::string, std::vector<EventId>>> deliveries;
  std::vector<NativeListener> natives;
  {
    // Everything needed is copied in this block so that scripts and listeners run without the
    // lock, and a native listener may itself emit or listen. In return, an id removed just after
    // the copy can still be in the script.
    std::lock_guard lock(mutex_);
    for (const auto& [label, page] : pages_) {
      auto it = page.listeners.find(event);
      if (it == page.listeners.end()) continue;
      std::vector<EventId> ids;
      for (const auto& entry : it->second)
        if (hears(entry.target)) ids.push_back(entry.id);
      // One entry for each page with all its matching ids, so a page with three listeners gets a
      // single script.
      if (!ids.empty()) deliveries.emplace_back(label, std::move(ids));
    }
    // Native listeners are chosen by event name alone; the target of the emission does not narrow
    // them.
    for (auto [it, end] = native_.equal_range(event); it != end; ++it) natives.push_back(it->second);
  }
  // The payload is turned into text once for all pages, and not at all when none of them listens.
  if (!deliveries.empty()) {
    const std::string payload_json = dump_json(payload);
    for (auto& [label, ids] : deliveries) deliver_(label, emit_script(event, payload_json, ids));
  }
  // Called on the emitting thread, which returns only after the last one has finished.
  for (const auto& listener : natives) listener(event, payload);
  return {};
}

}  // namespace kv::bridge

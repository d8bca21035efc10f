// The event module: pages register and remove listeners and emit events. It owns the shell's
// events: window events, the close hold and the services' emissions go through it too.
#include <iostream>
#include <string_view>

#include "bridge/args.h"
#include "bridge/bridge.h"
#include "bridge/events/events.h"
#include "bridge/modules/modules.h"
#include "formats/event_name.h"
#include "shell/shell.h"
#include "window/window_events.h"
#include "window/window_manager.h"

namespace kv::bridge {

namespace {

// Both the module's name and the key under which find_events looks it up, so the two cannot drift
// apart.
constexpr std::string_view kEventModule = "event";
constexpr const char* kPageReplaced = "the page was replaced before its listener was registered";

// The event name argument, checked.
Result<std::string> event_arg(const CommandRequest& request) {
  auto name = arg<std::string>(request, "event");
  if (!name) return name;
  // The checker's message is passed on as it is, and the name itself is returned unchanged.
  if (auto checked = formats::check_event_name(*name); !checked) return fail(checked.error());
  return name;
}

// A missing argument keeps the message that arg made for it; a target that is there but does not
// decode gets the decoder's reason wrapped as an "invalid args" message for `target`.
Result<EventTarget> target_arg(const CommandRequest& request) {
  auto value = arg<Json>(request, "target");
  if (!value) return fail(value.error());
  auto target = EventTarget::from_json(*value);
  if (!target) return fail(invalid_args("target", request.command, target.error()));
  return target;
}

Result<Json> payload_arg(const CommandRequest& request) {
  auto payload = optional_arg<Json>(request, "payload");
  if (!payload) return fail(payload.error());
  // An event emitted without a payload is delivered with null rather than refused.
  return payload->value_or(Json(nullptr));
}

// Window events go to the window's own target: its "Window" and "AnyLabel" listeners (and every
// "Any" one) hear them. The close request goes to the listeners that hold the close as well: a
// webview-window listener holds it, and a hold whose holder never hears the request would keep the
// window open for good.
std::function<bool(const EventTarget&)> window_listeners(const std::string& label, bool holders_too) {
  // The label is copied into the returned function, which may therefore outlive the caller's
  // string.
  return [target = EventTarget{EventTarget::Kind::Window, label}, holders_too](const EventTarget& listener) {
    return target_matches(target, listener) ||
           (holders_too && listener.kind == EventTarget::Kind::WebviewWindow &&
            listener.label == target.label);
  };
}

class EventModule : public Module {
 public:
  // Events reach pages through the bridge's delivery queue, in order with channel messages and
  // replies sent before and after them.
  EventModule(Shell& shell, Bridge& bridge)
      : shell_(shell), events_([&bridge](const std::string& label, std::string script) {
          // The bridge is held by reference for as long as events are delivered, so it must
          // outlive this module.
          bridge.evaluate_labelled(label, std::move(script));
        }) {
    // Comes last, when both members exist, because the hooks it sets use them through `this`. The
    // module must stay at its address for as long as the shell can call those hooks.
    install();
  }

  std::string_view name() const override { return kEventModule; }
  Events& events() { return events_; }

  bool invoke(CommandRequest& request, Responder respond) override {
    const auto& command = request.command;
    if (command == "listen") {
      listen(request, std::move(respond));
    } else if (command == "unlisten") {
      respond(unlisten(request));
    } else if (command == "emit") {
      respond(emit(request, false));
    } else if (command == "emit_to") {
      respond(emit(request, true));
    } else {
      // An unknown command leaves the responder unused, so whoever called can still answer.
      return false;
    }
    return true;
  }

 private:
  void install() {
    auto& windows = shell_.windows();
    const std::string close_requested = window_event_name(kCloseRequestedSuffix);
    // A window's close is held only while a page listens for the request with a Window or
    // WebviewWindow target of exactly that label. An Any or AnyLabel listener may hear the request
    // but does not hold the close.
    windows.set_close_hold([this, close_requested](const std::string& label) {
      return events_.page_listens(close_requested, [&label](const EventTarget& target) {
        return (target.kind == EventTarget::Kind::Window ||
                target.kind == EventTarget::Kind::WebviewWindow) &&
               target.label == label;
      });
    });
    windows.set_window_event_emitter(
        [this](const WindowRecord& record, const platform::WindowEvent& occurrence) {
          static const std::string close_requested = window_event_name(kCloseRequestedSuffix);
          // One occurrence can stand for several page events; empty slots are skipped. The result
          // is dropped because emission fails only on a forbidden name, and these names are the
          // shell's own.
          for (auto& event : page_window_events(occurrence))
            if (event)
              (void)events_.emit_where(window_listeners(record.label, event->name == close_requested),
                                       event->name, event->payload);
        });
    // Has to reach the registry on each replacement: this is what makes a registration still under
    // way in the old page fail in listen.
    windows.set_page_replaced_listener(
        [this](const WindowRecord& record) { events_.page_replaced(record.webview_label); });
    // The shell's emitter returns nothing, so a refused name can only be reported on the error
    // stream.
    shell_.set_emitter([this](std::string_view event, const Json& payload) {
      if (auto emitted = events_.emit(event, payload); !emitted)
        std::cerr << ("Kestravo: event not emitted: " + emitted.error() + "\n");
    });
  }

  // Records the listener once its registration ran in the calling page.
  void listen(const CommandRequest& request, Responder respond) {
    auto event = event_arg(request);
    if (!event) return respond(InvokeResponse::error(event.error()));
    auto target = target_arg(request);
    if (!target) return respond(InvokeResponse::error(target.error()));
    auto handler = arg<std::uint32_t>(request, "handler");
    if (!handler) return respond(InvokeResponse::error(handler.error()));

    // The id is drawn first because the script carries it. A registration that fails later leaves
    // a gap in the numbers, and the id is not handed out again.
    const EventId id = events_.next_id();
    // Built before the posted task is made, since that task moves the event and the target away.
    std::string script = listen_script(*event, *target, id, *handler);
    shell_.platform().post([this, id, webview = request.webview, label = request.webview_label,
                            event = std::move(*event), target = std::move(*target),
                            script = std::move(script), respond = std::move(respond)]() mutable {
      // Read in the same task that starts the script, so it names the page the script is meant
      // for. If it reads 3 and the page is replaced before the script reports back, the current
      // generation is 4 and record refuses the entry.
      const auto generation = events_.generation(label);
      shell_.platform().evaluate_script(
          webview, std::move(script),
          [this, id, generation, label = std::move(label), event = std::move(event),
           target = std::move(target), respond = std::move(respond)](Result<void> ran) mutable {
            // The script fails when the page has no such callback; nothing has been recorded by
            // then, so there is nothing to undo.
            if (!ran) return respond(InvokeResponse::error(ran.error()));
            if (!events_.record(label, generation, event, std::move(target), id))
              return respond(InvokeResponse::error(kPageReplaced));
            respond(InvokeResponse::ok(id));
          });
    });
  }

  InvokeResponse unlisten(const CommandRequest& request) {
    auto event = event_arg(request);
    if (!event) return InvokeResponse::error(event.error());
    auto id = arg<EventId>(request, "eventId");
    if (!id) return InvokeResponse::error(id.error());
    // The answer is null whether or not a record with this id existed, so a repeated unlisten is
    // no error.
    events_.remove(*event, *id);
    return InvokeResponse::ok(nullptr);
  }

  // Serves both emit and emit_to: the first keeps the target Any, the second must bring its own.
  // Arguments are checked in the order target, event, payload, and the first bad one decides the
  // error; nothing is emitted before all of them are read.
  InvokeResponse emit(const CommandRequest& request, bool to_target) {
    EventTarget target = EventTarget::any();
    if (to_target) {
      auto decoded = target_arg(request);
      if (!decoded) return InvokeResponse::error(decoded.error());
      target = std::move(*decoded);
    }
    auto event = event_arg(request);
    if (!event) return InvokeResponse::error(event.error());
    auto payload = payload_arg(request);
    if (!payload) return InvokeResponse::error(payload.error());
    if (auto emitted = events_.emit_to(target, *event, *payload); !emitted)
      return InvokeResponse::error(emitted.error());
    return InvokeResponse::ok(nullptr);
  }

  Shell& shell_;
  Events events_;
};

}  // namespace

Events* find_events(const Shell& shell) {
  // Gives null both when no handler has this name and when the handler found is of another class,
  // so callers must check the pointer.
  auto* module = dynamic_cast<EventModule*>(shell.find_handler(kEventModule));
  return module ? &module->events() : nullptr;
}

std::unique_ptr<Module> make_event_module(Shell& shell, Bridge& bridge) {
  return std::make_unique<EventModule>(shell, bridge);
}

}  // namespace kv::bridge

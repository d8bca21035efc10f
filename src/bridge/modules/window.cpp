// The window module: what a page may learn about its window and the screens, and the maximize
// toggle of drag regions.
#include <optional>
#include <string>

#include "bridge/args.h"
#include "bridge/modules/modules.h"
#include "bridge/modules/support.h"
#include "bridge/scripts.h"
#include "window/window_manager.h"

namespace kv::bridge {

namespace {

constexpr const char* kWindowNotFound = "window not found";

using platform::WindowState;

// The boolean state queries, by command name.
bool WindowState::*state_flag(std::string_view command) {
  // Both `knows` and `window_command` use this table, so a query added here is recognised and
  // answered without further code. Each entry points to the member of WindowState that holds the
  // answer.
  static const std::pair<std::string_view, bool WindowState::*> kFlags[] = {
      {"is_fullscreen", &WindowState::fullscreen},   {"is_minimized", &WindowState::minimized},
      {"is_maximized", &WindowState::maximized},     {"is_focused", &WindowState::focused},
      {"is_decorated", &WindowState::decorated},     {"is_resizable", &WindowState::resizable},
      {"is_maximizable", &WindowState::maximizable}, {"is_minimizable", &WindowState::minimizable},
      {"is_closable", &WindowState::closable},       {"is_visible", &WindowState::visible},
      {"is_enabled", &WindowState::enabled},         {"is_always_on_top", &WindowState::always_on_top},
  };
  for (const auto& [name, flag] : kFlags)
    if (name == command) return flag;
  // A null member pointer tests as false, which is how `knows` tells that the name is no state
  // query.
  return nullptr;
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so
// side-by-side monitors never share a point: with widths of 1920, x = 1919.5 is on the first and x
// = 1920 on the second. Adding as doubles avoids integer overflow at the far edge.
bool contains(const platform::PhysicalRect& r, double x, double y) {
  return x >= r.position.x && y >= r.position.y && x < double(r.position.x) + r.size.width &&
         y < double(r.position.y) + r.size.height;
}

// Arguments are checked in `invoke` on the calling thread; windows and monitors are touched only
// in work posted to the UI thread, which then sends the answer.
class WindowModule : public Module {
 public:
  explicit WindowModule(Shell& shell) : shell_(shell) {}

  std::string_view name() const override { return "window"; }

  std::optional<std::string> page_script() const override { return std::string(js::drag_region_js); }

  bool invoke(CommandRequest& request, Responder respond) override {
    const std::string command = request.command;
    if (command == "get_all_windows") {
      answer_on_ui(shell_, std::move(respond), [this] {
        Json labels = Json::array();
        for (const auto& [id, record] : shell_.windows().windows()) labels.push_back(record.label);
        return InvokeResponse::ok(labels);
      });
      return true;
    }
    // This comes before any argument is read, and it also guarantees that `window_command` sees
    // only names it can handle.
    if (!knows(command)) return false;

    // The screen queries answer the same for every window, but like every window command they
    // name one that exists.
    std::optional<std::pair<double, double>> point;
    if (command == "monitor_from_point") {
      auto x = arg<double>(request, "x");
      // If x failed, its error is carried into y, so the single check below covers both arguments.
      auto y = x ? arg<double>(request, "y") : Result<double>(fail(x.error()));
      if (!y) return respond(InvokeResponse::error(y.error())), true;
      point.emplace(*x, *y);
    }

    auto label = optional_arg<std::string>(request, "label");
    if (!label) return respond(InvokeResponse::error(label.error())), true;
    // The lambda takes copies of everything it needs from the request. `by_caller` must be
    // recorded separately, because once value_or has filled in the request's window label, an
    // omitted label looks like a given one.
    answer_on_ui(shell_, std::move(respond),
                 [this, command, label = label->value_or(request.window_label), webview = request.webview,
                  by_caller = !label->has_value(), point] {
                   const WindowRecord* record =
                       by_caller ? shell_.windows().find_by_webview(webview) : shell_.windows().find(label);
                   // The window label serves as a fallback when the calling webview has no record.
                   // A label given by the page has already been looked up and gets no second try.
                   if (!record && by_caller) record = shell_.windows().find(label);
                   if (!record) return InvokeResponse::error(kWindowNotFound);
                   // `point` is set for monitor_from_point alone, so its presence identifies the
                   // command.
                   if (point) return monitor_at(point->first, point->second);
                   return window_command(command, record->id);
                 });
    return true;
  }

 private:
  // Keep this list in step with `window_command`: a name accepted here but not handled there would
  // reach its last line with a null member pointer.
  static bool knows(std::string_view command) {
    return state_flag(command) || command == "scale_factor" || command == "inner_position" ||
           command == "outer_position" || command == "inner_size" || command == "outer_size" ||
           command == "title" || command == "theme" || command == "current_monitor" ||
           command == "internal_toggle_maximize" || is_screen(command) || command == "monitor_from_point";
  }

  static bool is_screen(std::string_view command) {
    return command == "available_monitors" || command == "primary_monitor" || command == "cursor_position";
  }

  InvokeResponse monitor_at(double x, double y) {
    // The first monitor containing the point wins, so where mirrored screens overlap the
    // platform's order decides. A point on no monitor is answered with null, not with an error.
    for (const auto& monitor : shell_.platform().monitors())
      if (contains(monitor.rect, x, y)) return InvokeResponse::ok(monitor_json(monitor));
    return InvokeResponse::ok(nullptr);
  }

  // Expects a name that `is_screen` accepts; whatever is not one of the first two is answered as
  // available_monitors.
  InvokeResponse screen(const std::string& command) {
    auto& platform = shell_.platform();
    if (command == "primary_monitor") return InvokeResponse::ok(monitor_json(platform.primary_monitor()));
    if (command == "cursor_position") {
      const auto p = platform.cursor_position();
      return InvokeResponse::ok(Json{{"x", double(p.x)}, {"y", double(p.y)}});
    }
    Json all = Json::array();
    for (const auto& monitor : platform.monitors()) all.push_back(monitor_json(monitor));
    return InvokeResponse::ok(all);
  }

  // UI thread.
  InvokeResponse window_command(const std::string& command, platform::WindowId id) {
    auto& platform = shell_.platform();
    // Screen queries ignore the window id; the caller has already checked that the window exists.
    if (is_screen(command)) return screen(command);
    if (command == "scale_factor") return InvokeResponse::ok(platform.scale_factor(id));
    if (command == "inner_position") return InvokeResponse::ok(position_json(platform.inner_position(id)));
    if (command == "outer_position") return InvokeResponse::ok(position_json(platform.outer_position(id)));
    if (command == "inner_size") return InvokeResponse::ok(size_json(platform.inner_size(id)));
    if (command == "outer_size") return InvokeResponse::ok(size_json(platform.outer_size(id)));
    if (command == "current_monitor") return InvokeResponse::ok(monitor_json(platform.current_monitor(id)));
    // The theme is the system's, so it does not depend on the window named.
    if (command == "theme")
      return InvokeResponse::ok(platform.system_theme() == platform::Theme::Dark ? "dark" : "light");

    // The remaining commands read one snapshot of the state. It can be missing even though the
    // window has a record, and that gets the same error as an unknown label.
    const auto state = platform.window_state(id);
    if (!state) return InvokeResponse::error(kWindowNotFound);
    if (command == "title") return InvokeResponse::ok(state->title);
    if (command == "internal_toggle_maximize") {
      // A window whose size the user may not change is not maximized either.
      if (state->resizable) platform.set_maximized(id, !state->maximized);
      // The answer is null whether or not the window was toggled, so the page cannot tell the two
      // apart.
      return InvokeResponse::ok(nullptr);
    }
    // `knows` has let through only names handled above or found in the flag table, so the pointer
    // is not null here.
    return InvokeResponse::ok((*state).*state_flag(command));
  }

  Shell& shell_;
};

}  // namespace

std::unique_ptr<Module> make_window_module(Shell& shell) {
  return std::make_unique<WindowModule>(shell);
}

}  // namespace kv::bridge

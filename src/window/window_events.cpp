/*
 * Translates a native window event into the named JSON events a page receives. page_window_events
 * chooses the suffix and payload by kind, and named() adds the prefix or passes on a payload
 * error. The result is a list because one native event can become two, and each element carries
 * its own success or failure.
 */
#include "window/window_events.h"

#include "config/names.h"
#include "formats/text.h"

namespace kv {

namespace {

using Kind = platform::WindowEvent::Kind;

constexpr const char* kInvalidPath = "path contains invalid UTF-8 characters";

Json size_json(const platform::PhysicalSize& size) {
  return Json{{"width", size.width}, {"height", size.height}};
}

// The position is included in either case, the paths only on request. One path that is not valid
// UTF-8 fails the whole event instead of being left out, since JSON text cannot carry such bytes.
Result<Json> drag_json(const platform::WindowEvent& event, bool with_paths) {
  Json payload = Json::object();
  if (with_paths) {
    Json paths = Json::array();
    for (const auto& path : event.paths) {
      if (!formats::is_valid_utf8(path)) return fail(kInvalidPath);
      paths.push_back(path);
    }
    payload["paths"] = std::move(paths);
  }
  payload["position"] = Json{{"x", event.drag_x}, {"y", event.drag_y}};
  return payload;
}

// Taking a Result lets plain payloads, which convert implicitly, and the fallible drag_json share
// one route.
Result<PageWindowEvent> named(std::string_view suffix, Result<Json> payload) {
  if (!payload) return fail(payload.error());
  return PageWindowEvent{window_event_name(suffix), std::move(*payload)};
}

}  // namespace

std::string window_event_name(std::string_view suffix) {
  return bridge::kWindowEventPrefix + std::string(suffix);
}

std::vector<Result<PageWindowEvent>> page_window_events(const platform::WindowEvent& event) {
  switch (event.kind) {
    case Kind::Resized:
      return {named("resize", size_json(event.size))};
    case Kind::Moved:
      return {named("move", Json{{"x", event.position.x}, {"y", event.position.y}})};
    case Kind::CloseRequested:
      // Events without data carry an explicit JSON null as their payload.
      return {named(kCloseRequestedSuffix, Json(nullptr))};
    case Kind::Destroyed:
      return {named("destroyed", Json(nullptr))};
    case Kind::Focused:
      return {named(event.focused ? "focus" : "blur", Json(nullptr))};
    case Kind::ScaleChanged:
      // A scale change also sends "resize" with the same size, after "scale-change", so a page
      // listening only for sizes still learns the new one.
      return {
          named("scale-change", Json{{"scaleFactor", event.scale_factor}, {"size", size_json(event.size)}}),
          named("resize", size_json(event.size))};
    case Kind::ThemeChanged:
      return {named("theme-changed", Json(event.theme == platform::Theme::Dark ? "dark" : "light"))};
    case Kind::DragEnter:
      return {named("drag-enter", drag_json(event, true))};
    case Kind::DragOver:
      return {named("drag-over", drag_json(event, false))};
    case Kind::DragDrop:
      return {named("drag-drop", drag_json(event, true))};
    case Kind::DragLeave:
      return {named("drag-leave", Json(nullptr))};
  }
  // Reached only for a kind outside those listed; the empty list means the page is told nothing.
  return {};
}

}  // namespace kv

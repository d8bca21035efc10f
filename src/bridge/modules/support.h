// What the built-in modules share: answering from the UI thread and the JSON forms of geometry.
#pragma once

#include <functional>

#include "shell/command.h"
#include "shell/shell.h"

namespace kv::bridge {

// Runs `work` on the UI thread, where windows and webviews live, and answers with its result.
inline void answer_on_ui(Shell& shell, Responder respond, std::function<InvokeResponse()> work) {
  shell.platform().post([respond = std::move(respond), work = std::move(work)] { respond(work()); });
}

inline Json position_json(const platform::PhysicalPosition& p) {
  return Json{{"x", p.x}, {"y", p.y}};
}
inline Json size_json(const platform::PhysicalSize& s) {
  return Json{{"width", s.width}, {"height", s.height}};
}

inline Json monitor_json(const platform::Monitor& m) {
  return Json{{"name", m.name.empty() ? Json(nullptr) : Json(m.name)},
              {"size", size_json(m.rect.size)},
              {"position", position_json(m.rect.position)},
              {"workArea", Json{{"position", position_json(m.work_area.position)},
                                {"size", size_json(m.work_area.size)}}},
              {"scaleFactor", m.scale_factor}};
}

inline Json monitor_json(const std::optional<platform::Monitor>& m) {
  return m ? monitor_json(*m) : Json(nullptr);
}

}  // namespace kv::bridge

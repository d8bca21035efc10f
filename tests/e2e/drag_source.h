// A drag source window of this process and the real pointer (XTest through xdotool) that drags
// from it, over the X drag-and-drop protocol.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace kv::e2e {

struct DragSource {
  std::vector<std::string> uris;  // empty: offers text only
  bool ended = false;             // the last drag from it has ended, dropped or not
};

// The file:// URIs of `paths`.
std::vector<std::string> file_uris(const std::vector<std::string>& paths);

// A small window at the top-left corner of the screen whose whole area starts a drag; returns once
// it is on the screen where drag_to presses.
GtkWidget* make_drag_source(Session& s, DragSource& source);

// Presses in the source, moves in steps to (x, y) on the screen (and on to `then`, when given),
// releases. The pointer is driven by another process while this one keeps its loop turning (it
// is the drag source). Returns once the source has seen the drag end: the drop target has had
// every message of the drag by then, and the loop has run what they set going.
void drag_to(Session& s, DragSource& source, int x, int y,
             std::optional<std::pair<int, int>> then = std::nullopt);

}  // namespace kv::e2e

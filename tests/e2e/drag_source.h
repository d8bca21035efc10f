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
};

// The file:// URIs of `paths`.
std::vector<std::string> file_uris(const std::vector<std::string>& paths);

// A small window at the top-left corner of the screen whose whole area starts a drag.
GtkWidget* make_drag_source(DragSource& source);

// Presses in the source, moves in steps to (x, y) on the screen (and on to `then`, when given),
// releases. The pointer is driven by another process while this one keeps its loop turning (it
// is the drag source).
void drag_to(Session& s, int x, int y, std::optional<std::pair<int, int>> then = std::nullopt);

}  // namespace kv::e2e

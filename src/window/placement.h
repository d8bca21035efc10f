// Initial size and position of a window, from its entry and the target monitor.
#pragma once

#include "config/config.h"
#include "platform/platform.h"

namespace kv {

struct Placement {
  platform::PhysicalSize inner;
  std::optional<platform::PhysicalSize> min_inner;
  std::optional<platform::PhysicalSize> max_inner;
  std::optional<platform::PhysicalPosition> position;  // outer position
};

// Inner size clamped to the limits and scaled to the monitor; when centred, the outer box (inner
// plus left and right frame, plus the frame above the client area only) is centred in the work
// area with divisions that truncate towards zero.
Placement place_window(const WindowEntry& entry, const std::optional<platform::Monitor>& monitor,
                       const platform::FrameExtents& frame);

// What the window system is asked for a window of `entry` placed by `placement`; `icon` is
// borrowed as WindowOptions says (null: the platform's own).
platform::WindowOptions window_options(const WindowEntry& entry, const Placement& placement,
                                       const platform::RgbaImage* icon);

}  // namespace kv

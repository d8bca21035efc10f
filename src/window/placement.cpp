/*
 * Works out a window's first size and position in physical pixels, then packs them with the
 * entry's other properties for the window system. place_window does the arithmetic in the entry's
 * logical units and scales at the end; its Placement goes to window_options, which only copies.
 */
#include "window/placement.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Rounds to the nearest pixel instead of cutting off: 801 at scale 1.25 is 1001.25 and becomes
// 1001, while 803 is 1003.75 and becomes 1004.
platform::PhysicalSize to_physical(double width, double height, double scale) {
  return {static_cast<std::uint32_t>(std::lround(width * scale)),
          static_cast<std::uint32_t>(std::lround(height * scale))};
}

}  // namespace

Placement place_window(const WindowEntry& entry, const std::optional<platform::Monitor>& monitor,
                       const platform::FrameExtents& frame) {
  // Without a monitor, logical and physical pixels are taken as equal, and centring is skipped
  // below.
  const double scale = monitor ? monitor->scale_factor : 1.0;
  double width = entry.width;
  double height = entry.height;
  if (entry.min_width) width = std::max(width, *entry.min_width);
  if (entry.min_height) height = std::max(height, *entry.min_height);
  // The maximum is applied after the minimum, so it wins when they conflict: a minimum of 800 with
  // a maximum of 600 gives 600.
  if (entry.max_width) width = std::min(width, *entry.max_width);
  if (entry.max_height) height = std::min(height, *entry.max_height);

  Placement placement;
  placement.inner = to_physical(width, height, scale);
  // One limit is enough to set the pair. The missing side becomes 0 here and a million logical
  // pixels for the maximum, so it does not restrict in practice.
  if (entry.min_width || entry.min_height)
    placement.min_inner = to_physical(entry.min_width.value_or(0), entry.min_height.value_or(0), scale);
  if (entry.max_width || entry.max_height)
    placement.max_inner = to_physical(entry.max_width.value_or(1e6), entry.max_height.value_or(1e6), scale);

  // An explicit position needs both coordinates and takes precedence over centring; a lone x or y
  // is ignored.
  if (entry.x && entry.y) {
    placement.position = platform::PhysicalPosition{static_cast<std::int32_t>(std::lround(*entry.x * scale)),
                                                    static_cast<std::int32_t>(std::lround(*entry.y * scale))};
  } else if (entry.center && monitor) {
    const auto& area = monitor->work_area.size.width > 0 ? monitor->work_area : monitor->rect;
    // Signed 64-bit values keep the subtraction below from wrapping when the window exceeds the
    // area. With a 1920 wide area at x 0 and frames of 8 on each side, an inner width of 800 gives
    // (1920 - 816) / 2 = 552, and 2000 gives -48.
    const std::int64_t outer_w = std::int64_t(placement.inner.width) + frame.left + frame.right;
    const std::int64_t outer_h = std::int64_t(placement.inner.height) + frame.top;
    placement.position = platform::PhysicalPosition{
        static_cast<std::int32_t>(area.position.x + (std::int64_t(area.size.width) - outer_w) / 2),
        static_cast<std::int32_t>(area.position.y + (std::int64_t(area.size.height) - outer_h) / 2)};
  }
  return placement;
}

platform::WindowOptions window_options(const WindowEntry& entry, const Placement& placement,
                                       const platform::RgbaImage* icon) {
  platform::WindowOptions options;
  options.label = entry.label;
  options.title = entry.title;
  options.icon = icon;
  // The sizes must come from `placement`, not from the entry, whose values are neither clamped nor
  // scaled.
  options.inner_size = placement.inner;
  options.min_inner_size = placement.min_inner;
  options.max_inner_size = placement.max_inner;
  options.position = placement.position;
  options.resizable = entry.resizable;
  options.maximizable = entry.maximizable;
  options.minimizable = entry.minimizable;
  options.closable = entry.closable;
  options.decorations = entry.decorations;
  options.visible = entry.visible;
  options.focus = entry.focus;
  options.skip_taskbar = entry.skip_taskbar;
  options.always_on_top = entry.always_on_top;
  options.fullscreen = entry.fullscreen;
  options.maximized = entry.maximized;
  return options;
}

}  // namespace kv

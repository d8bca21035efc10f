#include "window/placement.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

platform::PhysicalSize to_physical(double width, double height, double scale) {
  return {static_cast<std::uint32_t>(std::lround(width * scale)),
          static_cast<std::uint32_t>(std::lround(height * scale))};
}

}  // namespace

Placement place_window(const WindowEntry& entry, const std::optional<platform::Monitor>& monitor,
                       const platform::FrameExtents& frame) {
  const double scale = monitor ? monitor->scale_factor : 1.0;
  double width = entry.width;
  double height = entry.height;
  if (entry.minWidth) width = std::max(width, *entry.minWidth);
  if (entry.minHeight) height = std::max(height, *entry.minHeight);
  if (entry.maxWidth) width = std::min(width, *entry.maxWidth);
  if (entry.maxHeight) height = std::min(height, *entry.maxHeight);

  Placement placement;
  placement.inner = to_physical(width, height, scale);
  if (entry.minWidth || entry.minHeight)
    placement.min_inner = to_physical(entry.minWidth.value_or(0), entry.minHeight.value_or(0), scale);
  if (entry.maxWidth || entry.maxHeight)
    placement.max_inner = to_physical(entry.maxWidth.value_or(1e6), entry.maxHeight.value_or(1e6), scale);

  if (entry.x && entry.y) {
    placement.position = platform::PhysicalPosition{static_cast<std::int32_t>(std::lround(*entry.x * scale)),
                                                    static_cast<std::int32_t>(std::lround(*entry.y * scale))};
  } else if (entry.center && monitor) {
    const auto& area = monitor->work_area.size.width > 0 ? monitor->work_area : monitor->rect;
    const std::int64_t outer_w = std::int64_t(placement.inner.width) + frame.left + frame.right;
    const std::int64_t outer_h = std::int64_t(placement.inner.height) + frame.top;
    placement.position = platform::PhysicalPosition{
        static_cast<std::int32_t>(area.position.x + (std::int64_t(area.size.width) - outer_w) / 2),
        static_cast<std::int32_t>(area.position.y + (std::int64_t(area.size.height) - outer_h) / 2)};
  }
  return placement;
}

}  // namespace kv

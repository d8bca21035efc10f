// Monitors, their work areas and scales, the frame of a standard window and the pointer.
#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

// The position may be negative, as for a monitor left of the primary one: left -1920, right 0
// gives x -1920 and width 1920. A reversed rectangle gets size 0 instead of wrapping to a huge
// unsigned number.
PhysicalRect rect_of(const RECT& r) {
  return {{r.left, r.top},
          {static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
           static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))}};
}

// Returns TRUE even for a monitor that cannot be described, as FALSE would end the enumeration.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  if (auto described = describe_monitor(monitor))
    reinterpret_cast<std::vector<Monitor>*>(data)->push_back(std::move(*described));
  return TRUE;
}

}  // namespace

std::optional<Monitor> describe_monitor(HMONITOR handle) {
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure, with room for the device
  // name.
  info.cbSize = sizeof info;
  if (!handle || !GetMonitorInfoW(handle, &info)) return std::nullopt;
  Monitor monitor;
  monitor.name = windows_desktop::to_utf8(info.szDevice);
  monitor.rect = rect_of(info.rcMonitor);
  monitor.work_area = rect_of(info.rcWork);
  monitor.scale_factor = scale_of_dpi(monitor_dpi(handle));
  return monitor;
}

std::vector<Monitor> Win32Platform::monitors() {
  std::vector<Monitor> all;
  // The enumeration finishes before the call returns, so the callback may write to this local
  // vector.
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&all));
  return all;
}

std::optional<Monitor> Win32Platform::primary_monitor() {
  // The primary monitor's top left corner is the origin of the virtual screen.
  return describe_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<Monitor> Win32Platform::current_monitor(WindowId window) {
  auto* w = window_data(window);
  if (!w) return std::nullopt;
  // A window wholly off screen still gets the closest monitor.
  return describe_monitor(MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST));
}

// The frame of a standard overlapped window at the primary monitor's DPI.
FrameExtents Win32Platform::standard_frame_extents() {
  const UINT dpi = monitor_dpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  // Around an empty client area the outer rectangle is the frame itself, with left and top
  // negative: -8, -31, 8, 8 would become the extents 8, 8, 31, 8.
  const RECT outer = outer_rect_for_client(RECT{0, 0, 0, 0}, WS_OVERLAPPEDWINDOW, 0, false, dpi);
  return {-outer.left, outer.right, -outer.top, outer.bottom};
}

PhysicalPosition Win32Platform::cursor_position() {
  POINT at{};
  if (!GetCursorPos(&at)) return {};
  return {at.x, at.y};
}

}  // namespace kv::platform::win32

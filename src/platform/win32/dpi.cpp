// DPI awareness of the process and the scale of windows and monitors.

#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

// A function of a system library, when this system offers it.
template <typename Function>
Function* system_function(const wchar_t* library, const char* name) {
  // A module already in the process is reused. Otherwise the library is loaded from the system
  // directory only and not freed here, so the returned pointer stays usable.
  HMODULE module = GetModuleHandleW(library);
  if (!module) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  // An export this system lacks gives null, which is how the callers choose their fallback.
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void set_dpi_awareness() {
  // The static initialiser runs on the first call only; later calls find `done` set and change
  // nothing.
  static const bool done = [] {
    if (auto* set_context = system_function<decltype(SetProcessDpiAwarenessContext)>(
            L"user32.dll", "SetProcessDpiAwarenessContext")) {
      // A system can have the function and still refuse the v2 context, so the refusal is answered
      // with v1.
      if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    } else if (auto* set_process = system_function<decltype(SetProcessDpiAwareness)>(
                   L"shcore.dll", "SetProcessDpiAwareness")) {
      set_process(PROCESS_PER_MONITOR_DPI_AWARE);
    } else {
      SetProcessDPIAware();
    }
    return true;
  }();
  (void)done;
}

UINT monitor_dpi(HMONITOR monitor) {
  static auto* for_monitor = system_function<decltype(GetDpiForMonitor)>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  // Effective DPI includes the user's scaling: 144 means 150%. A null monitor, a failed call or a
  // zero falls through to the screen's value.
  if (monitor && for_monitor && SUCCEEDED(for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT window_dpi(HWND window) {
  static auto* for_window = system_function<decltype(GetDpiForWindow)>(L"user32.dll", "GetDpiForWindow");
  if (for_window) {
    // Zero means the handle is not a valid window; the nearest monitor then decides.
    if (const UINT dpi = for_window(window)) return dpi;
  }
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

RECT outer_rect_for_client(RECT client, DWORD style, DWORD ex_style, bool menu, UINT dpi) {
  static auto* adjust_for_dpi =
      system_function<decltype(AdjustWindowRectExForDpi)>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect = client;
  // The older call takes no DPI, so `dpi` has no influence on this path.
  if (!(adjust_for_dpi && adjust_for_dpi(&rect, style, menu, ex_style, dpi)))
    AdjustWindowRectEx(&rect, style, menu, ex_style);
  return rect;
}

}  // namespace kv::platform::win32

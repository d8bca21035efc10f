// The system's app theme: read from the user's personalisation settings, followed on change, and
// applied to window frames and webviews.

#include "platform/win32/backend.h"

namespace kv::platform::win32 {

Theme read_system_theme() {
  DWORD light = 1, size = sizeof light;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0 ? Theme::Dark : Theme::Light;
}

void apply_frame_theme(HWND window, Theme theme) {
  // DWMWA_USE_IMMERSIVE_DARK_MODE; systems that do not know it refuse it, and the frame stays light.
  const BOOL dark = theme == Theme::Dark;
  DwmSetWindowAttribute(window, 20, &dark, sizeof dark);
}

void Win32Platform::on_theme_changed() {
  const Theme now = read_system_theme();
  if (now == theme_) return;
  theme_ = now;
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  for (auto id : ids) {
    auto* w = window_data(id);
    if (!w) continue;
    apply_frame_theme(w->hwnd, now);
    if (w->webview)
      if (auto* v = webview_data(*w->webview)) set_webview_theme(*v, now);
    w->last_theme = now;
    WindowEvent event(WindowEvent::Kind::ThemeChanged);
    event.theme = now;
    report(*w, event);
  }
}

}  // namespace kv::platform::win32

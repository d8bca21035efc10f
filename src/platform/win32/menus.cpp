// Menu bars and popup menus as native menus; an activation comes back as WM_COMMAND with the
// entry's place in the window's list of keys.
#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

void fill(HMENU menu, const std::vector<MenuEntry>& entries, std::vector<std::uint64_t>& keys) {
  for (const auto& entry : entries) {
    const std::wstring text = windows_desktop::to_wide(entry.text);
    UINT flags = entry.enabled ? MF_ENABLED : MF_GRAYED;
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case MenuEntry::Kind::Submenu: {
        HMENU sub = CreatePopupMenu();
        fill(sub, entry.children, keys);
        AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        break;
      }
      case MenuEntry::Kind::Check:
        flags |= entry.checked ? MF_CHECKED : MF_UNCHECKED;
        [[fallthrough]];
      case MenuEntry::Kind::Item:
        AppendMenuW(menu, flags | MF_STRING, kFirstMenuCommand + keys.size(), text.c_str());
        keys.push_back(entry.key);
        break;
    }
  }
}

}  // namespace

HMENU build_menu_bar(const std::vector<MenuEntry>& entries, std::vector<std::uint64_t>& keys) {
  HMENU bar = CreateMenu();
  fill(bar, entries, keys);
  return bar;
}

HMENU build_popup_menu(const std::vector<MenuEntry>& entries, std::vector<std::uint64_t>& keys) {
  HMENU popup = CreatePopupMenu();
  fill(popup, entries, keys);
  return popup;
}

// The bar takes its height from the client area; the webview keeps the rest (WM_SIZE follows).
void Win32Platform::set_menu_bar(WindowId window, std::vector<MenuEntry> entries,
                                 MenuActivation on_activate) {
  auto* w = window_data(window);
  if (!w) return;
  HMENU old = w->menu_bar;
  w->menu_keys.clear();
  w->menu_bar = entries.empty() ? nullptr : build_menu_bar(entries, w->menu_keys);
  w->on_menu = entries.empty() ? MenuActivation{} : std::move(on_activate);
  SetMenu(w->hwnd, w->menu_bar);
  if (old) DestroyMenu(old);
  DrawMenuBar(w->hwnd);
}

void Win32Platform::popup_menu(WindowId window, std::vector<MenuEntry> entries,
                               std::optional<PhysicalPosition> at, MenuActivation on_activate) {
  auto* w = window_data(window);
  if (!w || entries.empty()) return;
  std::vector<std::uint64_t> keys;
  HMENU popup = build_popup_menu(entries, keys);
  POINT point{};
  if (at) {
    point = {at->x, at->y};
    ClientToScreen(w->hwnd, &point);
  } else {
    GetCursorPos(&point);
  }
  // The menu's own loop returns the chosen command; nothing reaches the window procedure.
  const auto chosen = static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                       point.x, point.y, 0, w->hwnd, nullptr));
  DestroyMenu(popup);
  if (chosen >= kFirstMenuCommand && chosen - kFirstMenuCommand < keys.size() && on_activate)
    on_activate(keys[chosen - kFirstMenuCommand]);
}

}  // namespace kv::platform::win32

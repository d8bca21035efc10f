// Menu bars and popup menus as native menus; an activation comes back as WM_COMMAND with the
// entry's place in the window's list of keys.
#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

// Named keys of shortcuts, as the accelerator strings spell them (compared without regard to case).
constexpr std::pair<const char*, WORD> kNamedKeys[] = {
    {"enter", VK_RETURN},   {"return", VK_RETURN}, {"tab", VK_TAB},         {"space", VK_SPACE},
    {"backspace", VK_BACK}, {"delete", VK_DELETE}, {"escape", VK_ESCAPE},   {"esc", VK_ESCAPE},
    {"up", VK_UP},          {"down", VK_DOWN},     {"left", VK_LEFT},       {"right", VK_RIGHT},
    {"home", VK_HOME},      {"end", VK_END},       {"pageup", VK_PRIOR},    {"pagedown", VK_NEXT},
    {"insert", VK_INSERT},  {"plus", VK_OEM_PLUS}, {"minus", VK_OEM_MINUS}, {"=", VK_OEM_PLUS},
    {"-", VK_OEM_MINUS},    {",", VK_OEM_COMMA},   {".", VK_OEM_PERIOD},
};

// Folds only A to Z, so bytes outside ASCII pass through unchanged and the locale plays no part.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Appends `entries` to `menu`, depth first. All levels share `keys`, so command numbers run on
// through submenus and stay unique within the whole menu: an item, a submenu of two items and
// another item get the offsets 0, 1, 2 and 3 from kFirstMenuCommand. Separators and submenu
// headings take no number.
void fill(HMENU menu, const std::vector<MenuEntry>& entries, std::vector<std::uint64_t>& keys,
          std::vector<ACCEL>& shortcuts) {
  for (const auto& entry : entries) {
    UINT flags = entry.enabled ? MF_ENABLED : MF_GRAYED;
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case MenuEntry::Kind::Submenu: {
        HMENU sub = CreatePopupMenu();
        fill(sub, entry.children, keys, shortcuts);
        // Once attached, the submenu belongs to its parent: destroying the top menu destroys it
        // too, so its handle is not kept.
        AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub),
                    windows_desktop::to_wide(entry.text).c_str());
        break;
      }
      case MenuEntry::Kind::Check:
        flags |= entry.checked ? MF_CHECKED : MF_UNCHECKED;
        [[fallthrough]];
      case MenuEntry::Kind::Item: {
        // The number is taken before the key is pushed below, so the key lands at index command
        // minus kFirstMenuCommand. Each numbered entry must push exactly one key, or every later
        // activation would find the wrong one.
        const auto command = static_cast<WORD>(kFirstMenuCommand + keys.size());
        std::string text = entry.text;
        // An accelerator that is empty or cannot be read leaves the entry in the menu, just
        // without a shortcut or a hint.
        if (auto shortcut = read_accelerator(entry.accelerator, command)) {
          shortcuts.push_back(shortcut->first);
          text += "\t" + shortcut->second;  // shown right-aligned in the entry
        }
        AppendMenuW(menu, flags | MF_STRING, command, windows_desktop::to_wide(text).c_str());
        keys.push_back(entry.key);
        break;
      }
    }
  }
}

}  // namespace

// Takes the parts between plus signs from left to right: modifiers first, the key last.
// "Shift+CmdOrCtrl+k" collects FSHIFT and FCONTROL, then the key 'K', and is shown as
// "Ctrl+Shift+K", since the text is rebuilt in a fixed order. Any part that is not understood
// makes the whole accelerator nullopt.
std::optional<std::pair<ACCEL, std::string>> read_accelerator(const std::string& accelerator, WORD command) {
  if (accelerator.empty()) return std::nullopt;
  // Makes the table entry hold a virtual key code; without it the key would be taken as a
  // character code.
  BYTE flags = FVIRTKEY;
  std::optional<WORD> key;
  std::string key_text;
  std::size_t from = 0;
  // `from` may equal the size: "Ctrl+" leaves an empty last part, which matches no key and is
  // refused.
  while (from <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', from);
    // A "+" right after a "+" is the key itself ("Ctrl++").
    if (plus == from && plus + 1 == accelerator.size()) plus = std::string::npos;
    const std::string part =
        accelerator.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
    const std::string name = lower(part);
    // A part with a plus after it has to be a modifier, so "K+Ctrl" is refused at its first part.
    if (plus != std::string::npos && !key) {
      if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control" ||
          name == "cmd" || name == "command")
        flags |= FCONTROL;
      else if (name == "shift")
        flags |= FSHIFT;
      else if (name == "alt" || name == "option" || name == "altgr")
        flags |= FALT;
      else
        return std::nullopt;  // Super and Meta: Windows shortcuts have no such modifier
      from = plus + 1;
      continue;
    }
    if (plus != std::string::npos) return std::nullopt;  // more than one key
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
      // The virtual key codes of letters and digits are the ASCII codes of the capitals and
      // digits, so "k" becomes 75, which also serves as the shown character.
      key = static_cast<WORD>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
      key_text = std::string(1, static_cast<char>(*key));
    } else if (name.size() >= 2 && name[0] == 'f' &&
               name.find_first_not_of("0123456789", 1) == std::string::npos &&
               std::stoi(name.substr(1)) >= 1 && std::stoi(name.substr(1)) <= 24) {
      // The function keys have consecutive codes: "f5" gives VK_F1 + 4, which is VK_F5.
      key = static_cast<WORD>(VK_F1 + std::stoi(name.substr(1)) - 1);
      key_text = "F" + name.substr(1);
    } else if (name == "+") {
      key = VK_OEM_PLUS;
      key_text = "+";
    } else {
      for (const auto& [named, vk] : kNamedKeys)
        if (name == named) key = vk;
      if (!key) return std::nullopt;
      // Shows the key as the caller spelled it, not the lower-case copy used for matching.
      key_text = part;
    }
    break;
  }
  if (!key) return std::nullopt;
  std::string shown;
  if (flags & FCONTROL) shown += "Ctrl+";
  if (flags & FALT) shown += "Alt+";
  if (flags & FSHIFT) shown += "Shift+";
  return std::pair{ACCEL{flags, *key, command}, shown + key_text};
}

// The caller owns the returned menu until it is attached to a window. `keys` has to come in empty,
// as its size sets the first command number.
HMENU build_menu(bool bar, const std::vector<MenuEntry>& entries, std::vector<std::uint64_t>& keys,
                 std::vector<ACCEL>& shortcuts) {
  HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
  fill(menu, entries, keys, shortcuts);
  return menu;
}

// The bar takes its height from the client area; the webview keeps the rest (WM_SIZE follows).
void Win32Platform::set_menu_bar(WindowId window, std::vector<MenuEntry> entries,
                                 MenuActivation on_activate) {
  auto* w = window_data(window);
  if (!w) return;
  HMENU old = w->menu_bar;
  std::vector<ACCEL> shortcuts;
  // The numbering of the new bar starts from the size of this list, so the old keys must go before
  // the build.
  w->menu_keys.clear();
  w->menu_bar = entries.empty() ? nullptr : build_menu(true, entries, w->menu_keys, shortcuts);
  w->on_menu = entries.empty() ? MenuActivation{} : std::move(on_activate);
  if (w->shortcuts) DestroyAcceleratorTable(w->shortcuts);
  // Without shortcuts the handle stays null, which translate_shortcut takes as nothing to
  // translate.
  w->shortcuts = shortcuts.empty()
                     ? nullptr
                     : CreateAcceleratorTableW(shortcuts.data(), static_cast<int>(shortcuts.size()));
  // SetMenu does not destroy the menu it replaces, and a null one removes the bar. The old menu is
  // destroyed only after it has been detached from the window.
  SetMenu(w->hwnd, w->menu_bar);
  if (old) DestroyMenu(old);
  DrawMenuBar(w->hwnd);
}

void Win32Platform::popup_menu(WindowId window, std::vector<MenuEntry> entries,
                               std::optional<PhysicalPosition> at, MenuActivation on_activate) {
  auto* w = window_data(window);
  if (!w || entries.empty()) return;
  // A list of its own, so the popup's numbering leaves the keys of the menu bar alone.
  std::vector<std::uint64_t> keys;
  std::vector<ACCEL> shortcuts;  // a popup menu's shortcuts are only shown
  HMENU popup = build_menu(false, entries, keys, shortcuts);
  POINT point{};
  if (at) {
    // `at` is relative to the client area, while TrackPopupMenu expects screen coordinates.
    point = {at->x, at->y};
    ClientToScreen(w->hwnd, &point);
  } else {
    GetCursorPos(&point);
  }
  // The menu's own loop returns the chosen command; nothing reaches the window procedure.
  const auto chosen = static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                       point.x, point.y, 0, w->hwnd, nullptr));
  // `w` is not used from here on: the menu's loop dispatches messages, so the window may have gone
  // meanwhile. The callback runs last, with the menu already destroyed.
  DestroyMenu(popup);
  if (chosen >= kFirstMenuCommand && chosen - kFirstMenuCommand < keys.size() && on_activate)
    on_activate(keys[chosen - kFirstMenuCommand]);
}

bool Win32Platform::translate_shortcut(MSG& msg) {
  // Combinations with Alt arrive as WM_SYSKEYDOWN.
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // The key message goes to the focused child window, but the shortcuts belong to the top-level
  // one.
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  for (const auto& [id, w] : windows_)
    if (w->hwnd == root && w->shortcuts && !w->destroying)
      return TranslateAcceleratorW(root, w->shortcuts, &msg) != 0;
  return false;
}

}  // namespace kv::platform::win32

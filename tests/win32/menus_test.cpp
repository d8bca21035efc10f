// Menu bars of the Win32 backend: shortcut texts as Windows reads them, and an entry activated by
// its shortcut through the loop.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/backend.h"
#include "win32/make_platform.h"

namespace kv::testing {
namespace {

using platform::win32::read_accelerator;

TEST(Win32Shortcuts, AcceleratorTextsBecomeWindowsShortcutsOrNothing) {
  struct Case {
    std::string text;
    std::optional<std::pair<BYTE, WORD>> shortcut;  // modifier flags (besides FVIRTKEY) and key
    std::string shown;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+S", std::pair<BYTE, WORD>{FCONTROL | FSHIFT, 'S'}, "Ctrl+Shift+S"},
      {"Alt+F4", std::pair<BYTE, WORD>{FALT, VK_F4}, "Alt+F4"},
      {"F24", std::pair<BYTE, WORD>{0, VK_F24}, "F24"},
      {"Command+1", std::pair<BYTE, WORD>{FCONTROL, '1'}, "Ctrl+1"},
      {"ctrl+shift+enter", std::pair<BYTE, WORD>{FCONTROL | FSHIFT, VK_RETURN}, "Ctrl+Shift+enter"},
      {"Ctrl++", std::pair<BYTE, WORD>{FCONTROL, VK_OEM_PLUS}, "Ctrl++"},
      {"", std::nullopt, ""},
      {"Super+A", std::nullopt, ""},         // no such modifier in Windows shortcuts
      {"Ctrl+NoSuchKey", std::nullopt, ""},  // no such key
      {"Ctrl+A+B", std::nullopt, ""},        // two keys
      {"F25", std::nullopt, ""},
      {"Shift+", std::nullopt, ""},  // no key
  };
  for (const auto& c : cases) {
    const auto read = read_accelerator(c.text, 0x1234);
    ASSERT_EQ(read.has_value(), c.shortcut.has_value()) << c.text;
    if (!read) continue;
    EXPECT_EQ(read->first.fVirt, FVIRTKEY | c.shortcut->first) << c.text;
    EXPECT_EQ(read->first.key, c.shortcut->second) << c.text;
    EXPECT_EQ(read->first.cmd, 0x1234) << c.text;
    EXPECT_EQ(read->second, c.shown) << c.text;
  }
}

// A key press for the window with a menu bar runs the entry whose shortcut it is, from the loop;
// an entry in a submenu as well.
TEST(Win32Shortcuts, AShortcutKeyActivatesItsMenuEntry) {
  auto created = make_win32_platform();
  ASSERT_TRUE(created) << created.error();
  auto& p = **created;
  std::vector<std::uint64_t> activated;
  const int code = p.run([&] {
    platform::WindowOptions options;
    options.title = "shortcuts";
    options.inner_size = {300, 200};
    auto window = p.create_window(options, [](platform::WindowId, const platform::WindowEvent&) {});
    ASSERT_TRUE(window) << window.error();
    platform::MenuEntry file;
    file.kind = platform::MenuEntry::Kind::Submenu;
    file.text = "File";
    platform::MenuEntry reload;
    reload.key = 7;
    reload.text = "Reload";
    reload.accelerator = "F5";
    platform::MenuEntry other;
    other.key = 8;
    other.text = "Other";
    other.accelerator = "F6";
    file.children = {reload, other};
    p.set_menu_bar(*window, {file}, [&](std::uint64_t key) {
      activated.push_back(key);
      if (activated.size() == 2) p.quit(0);
    });
    HWND hwnd = FindWindowW(L"KestravoWindow", L"shortcuts");
    ASSERT_NE(hwnd, nullptr);
    PostMessageW(hwnd, WM_KEYDOWN, VK_F6, 0);
    PostMessageW(hwnd, WM_KEYDOWN, VK_F5, 0);
    p.post_delayed(std::chrono::seconds(20), [&] { p.quit(1); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(activated, (std::vector<std::uint64_t>{8, 7}));
}

}  // namespace
}  // namespace kv::testing

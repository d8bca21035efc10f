// Dialogs: the error dialog (a task dialog whose link opens with the shell), the missing-runtime
// dialog, the about dialog.

#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

HRESULT CALLBACK follow_links(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED)
    (void)windows_desktop::open_url(windows_desktop::to_utf8(reinterpret_cast<const wchar_t*>(lparam)));
  return S_OK;
}

// The task dialog needs the common controls of version 6, which the executable's manifest selects;
// a program without that manifest (a test program) gets a message box without the link.
void show_task_dialog(HWND owner, const std::wstring& title, const std::wstring& text,
                      const std::wstring& plain, PCWSTR icon) {
  HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  if (!controls) controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto* task_dialog = controls ? reinterpret_cast<decltype(&TaskDialogIndirect)>(
                                     reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                               : nullptr;
  if (task_dialog) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_SIZE_TO_CONTENT;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = icon;
    config.pszContent = text.c_str();
    config.pfCallback = follow_links;
    if (SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) return;
  }
  MessageBoxW(owner, plain.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

// The text with its one link marked up for the task dialog; link characters that the markup
// would read are not expected in a link given here.
std::wstring with_link(const std::string& text, const std::optional<std::string>& link) {
  std::wstring out = windows_desktop::to_wide(text);
  if (!link || link->empty()) return out;
  const std::wstring wide = windows_desktop::to_wide(*link);
  const std::wstring anchor = L"<a href=\"" + wide + L"\">" + wide + L"</a>";
  if (const auto at = out.find(wide); at != std::wstring::npos)
    out.replace(at, wide.size(), anchor);
  else
    out += L"\n" + anchor;
  return out;
}

}  // namespace

void Win32Platform::show_error_dialog(const ErrorDialog& dialog) {
  show_task_dialog(nullptr, windows_desktop::to_wide(dialog.title), with_link(dialog.text, dialog.link),
                   windows_desktop::to_wide(dialog.text), TD_ERROR_ICON);
}

void show_missing_runtime_dialog() {
  const std::string link = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";
  const std::string text =
      "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from " + link +
      "\n\nYou may have it installed on another user account, but it is not available for this one.";
  show_task_dialog(nullptr, L"Error", with_link(text, link), windows_desktop::to_wide(text), TD_ERROR_ICON);
}

// Shown from the loop, so the caller does not wait for it; the dialog's own loop keeps the
// window's messages and posted tasks going while it is open.
void Win32Platform::show_about_dialog(WindowId window, const AboutInfo& about) {
  if (!window_data(window)) return;
  std::string text = about.name + " " + about.version;
  for (const auto* part : {&about.comments, &about.copyright, &about.license})
    if (!part->empty()) text += "\n\n" + *part;
  if (!about.authors.empty()) {
    text += "\n\n";
    for (std::size_t i = 0; i < about.authors.size(); ++i) text += (i ? ", " : "") + about.authors[i];
  }
  std::optional<std::string> link;
  if (!about.website.empty()) {
    link = about.website;
    text += "\n\n" + about.website;
  }
  post([this, window, title = "About " + about.name, text, link] {
    auto* w = window_data(window);
    if (!w) return;
    show_task_dialog(w->hwnd, windows_desktop::to_wide(title), with_link(text, link),
                     windows_desktop::to_wide(text), TD_INFORMATION_ICON);
  });
}

}  // namespace kv::platform::win32

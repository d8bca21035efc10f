// Top-level windows: creation with size limits in logical pixels, icon, flags and theme; their
// native occurrences as window events; state, maximize, minimize and full screen; destruction.

#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"KestravoWindow";
// The icon group of the executable's resources (IDI_APPLICATION's number).
constexpr WORD kIconResource = 32512;

// Creation passes the WindowData as the last CreateWindowExW argument; WM_NCCREATE stores it in
// the window's user data, and later messages go through it to window_message. Messages before
// WM_NCCREATE (a framed window gets WM_GETMINMAXINFO first) or after WM_NCDESTROY has cleared the
// slot find null and take the default handling.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WindowData*>(create->lpCreateParams)->hwnd = hwnd;
  }
  auto* w = reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (w) return w->platform->window_message(*w, message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_window_class() {
  // The static runs the registration once per process, since a second RegisterClassExW with the
  // same name would fail; a failed first try is remembered too.
  static const bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = kWindowClass;
    return RegisterClassExW(&type) != 0;
  }();
  return registered;
}

PhysicalSize client_size(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return {static_cast<std::uint32_t>(std::max<LONG>(0, r.right)),
          static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom))};
}

PhysicalPosition outer_origin(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return {r.left, r.top};
}

// The outer size of a client area of `logical` pixels at the window's DPI now.
POINT outer_of_logical(const WindowData& w, std::pair<double, double> logical) {
  // Adding 0.5 before the cast rounds to the nearest pixel: 333 logical pixels at scale 1.5 are
  // 499.5, which becomes 500. The styles are read from the window now because full screen changes
  // them and the frame's size depends on them.
  const double scale = scale_of_dpi(w.dpi);
  const RECT client{0, 0, static_cast<LONG>(logical.first * scale + 0.5),
                    static_cast<LONG>(logical.second * scale + 0.5)};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE));
  const RECT outer = outer_rect_for_client(client, style, ex_style, w.menu_bar != nullptr, w.dpi);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

// LR_SHARED leaves the icon with the system, so it must not go to DestroyIcon; create_window
// therefore keeps it out of big_icon and small_icon, which WM_NCDESTROY destroys.
HICON resource_icon(int size) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                       size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

// Builds a 32-bit colour bitmap and a 1-bit mask and joins them into an icon that the caller owns
// and must destroy. Null means an empty image, a byte count that does not match, or a failed GDI
// call.
HICON icon_of(const RgbaImage& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  // Exactly four bytes per pixel: 32 by 32 needs 4096. The copy loop below indexes by that count,
  // so a shorter buffer must be turned away here.
  if (!image.width || !image.height || image.rgba.size() != pixels * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // The masks address a little-endian 32-bit word, so a pixel lies in memory as blue, green, red,
  // alpha.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels; ++i) {  // RGBA to the DIB's BGRA
    out[i * 4 + 0] = image.rgba[i * 4 + 2];
    out[i * 4 + 1] = image.rgba[i * 4 + 1];
    out[i * 4 + 2] = image.rgba[i * 4 + 0];
    out[i * 4 + 3] = image.rgba[i * 4 + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

Result<WindowId> Win32Platform::create_window(const WindowOptions& options, WindowEventHandler on_event) {
  if (!register_window_class()) return fail("cannot register the window class");
  // On the heap because the native window keeps its address; moving the unique_ptr into windows_
  // later does not move the object. A failed creation frees it on return.
  auto data = std::make_unique<WindowData>();
  WindowData& w = *data;
  w.platform = this;
  w.id = next_id();
  w.on_event = std::move(on_event);
  w.maximizable = options.maximizable;
  w.minimizable = options.minimizable;
  w.closable = options.closable;
  w.resizable = options.resizable;
  w.decorated = options.decorations;
  w.always_on_top = options.always_on_top;

  DWORD style = WS_CLIPCHILDREN;
  if (options.decorations) {
    style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (options.resizable) style |= WS_THICKFRAME;
    if (options.resizable && options.maximizable) style |= WS_MAXIMIZEBOX;
    if (options.minimizable) style |= WS_MINIMIZEBOX;
  } else {
    style |= WS_POPUP;
    if (options.resizable) style |= WS_THICKFRAME;
  }
  DWORD ex_style = 0;
  if (options.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  if (options.always_on_top) ex_style |= WS_EX_TOPMOST;

  // The sizes come in the physical pixels of the monitor the window opens on; the limits are kept
  // in logical pixels so they follow the window to monitors of another scale.
  HMONITOR target = options.position ? MonitorFromPoint(POINT{options.position->x, options.position->y},
                                                        MONITOR_DEFAULTTOPRIMARY)
                                     : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  // The window does not exist yet, so the monitor's DPI is used for sizing; window_dpi replaces it
  // once there is a handle. At scale 1.5 a minimum width of 600 physical pixels is kept as 400
  // logical ones.
  w.dpi = monitor_dpi(target);
  const double scale = scale_of_dpi(w.dpi);
  if (options.min_inner_size)
    w.min_logical = std::pair{options.min_inner_size->width / scale, options.min_inner_size->height / scale};
  if (options.max_inner_size)
    w.max_logical = std::pair{options.max_inner_size->width / scale, options.max_inner_size->height / scale};

  const RECT client{0, 0, static_cast<LONG>(options.inner_size.width),
                    static_cast<LONG>(options.inner_size.height)};
  const RECT outer = outer_rect_for_client(client, style, ex_style, false, w.dpi);
  const int x = options.position ? options.position->x : CW_USEDEFAULT;
  const int y = options.position ? options.position->y : CW_USEDEFAULT;
  const std::wstring title = windows_desktop::to_wide(options.title);
  HWND hwnd = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, x, y, outer.right - outer.left,
                              outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr), &w);
  if (!hwnd) return fail("cannot create the window (error " + std::to_string(GetLastError()) + ")");
  w.dpi = window_dpi(hwnd);

  if (options.icon) {
    w.big_icon = icon_of(*options.icon);
    // A second handle of its own, since WM_NCDESTROY destroys big_icon and small_icon separately.
    w.small_icon = w.big_icon ? CopyIcon(w.big_icon) : nullptr;
  }
  HICON big = w.big_icon ? w.big_icon : resource_icon(GetSystemMetrics(SM_CXICON));
  HICON small = w.small_icon ? w.small_icon : resource_icon(GetSystemMetrics(SM_CXSMICON));
  if (big) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (!options.closable)
    EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
  apply_frame_theme(hwnd, theme_);
  w.last_theme = theme_;
  // The starting values against which WM_SIZE and WM_MOVE compare, so that showing the window
  // unchanged reports neither.
  w.last_size = client_size(hwnd);
  w.last_position = outer_origin(hwnd);

  const WindowId id = w.id;
  // The window goes into windows_ before it is shown, because showing it sends events whose
  // handler may ask for it by id, and set_fullscreen does so below. After this the code uses the
  // copies id and hwnd rather than w.
  windows_.emplace(id, std::move(data));
  if (options.visible) {
    int show = options.focus ? SW_SHOW : SW_SHOWNOACTIVATE;
    if (options.maximized) show = SW_SHOWMAXIMIZED;
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
  }
  if (options.fullscreen) set_fullscreen(id, true);
  return id;
}

// DestroyWindow sends both messages before it returns, so w must not be used after it. It works
// only on the thread that created the window.
void Win32Platform::destroy_window(WindowId window) {
  auto* w = window_data(window);
  if (!w) return;
  // WM_DESTROY takes the webview and reports; WM_NCDESTROY forgets the window.
  DestroyWindow(w->hwnd);
}

LRESULT Win32Platform::window_message(WindowData& w, UINT message, WPARAM wparam, LPARAM lparam) {
  // Copied because a report can lead to the window's destruction, and WM_NCDESTROY erases w, while
  // DefWindowProcW at the end still needs the handle.
  HWND hwnd = w.hwnd;
  switch (message) {
    case WM_CLOSE: {
      // The shell decides: the window stays until it is destroyed.
      if (!w.destroying) report(w, WindowEvent(WindowEvent::Kind::CloseRequested));
      // DefWindowProcW would destroy the window on WM_CLOSE, so the message ends here.
      return 0;
    }
    case WM_DESTROY: {
      // Set first, so that size and move messages during the teardown are not reported and the
      // webview is not fitted again.
      w.destroying = true;
      if (w.drop_target) {
        RevokeDragDrop(hwnd);
        w.drop_target->Release();
        w.drop_target = nullptr;
      }
      if (w.webview) release_webview(*w.webview);
      report(w, WindowEvent(WindowEvent::Kind::Destroyed));
      return 0;
    }
    case WM_NCDESTROY: {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (w.big_icon) DestroyIcon(w.big_icon);
      if (w.shortcuts) DestroyAcceleratorTable(w.shortcuts);
      if (w.small_icon) DestroyIcon(w.small_icon);
      windows_.erase(w.id);  // `w` is gone from here on
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    case WM_SIZE: {
      if (wparam == SIZE_MINIMIZED || w.destroying) break;
      const PhysicalSize size{LOWORD(lparam), HIWORD(lparam)};
      // Done before the comparison, so the webview is fitted even when the size did not change. A
      // minimized window does not get here, so last_size keeps the earlier size and restoring to
      // it reports nothing.
      fit_webview(w);
      if (size == w.last_size) break;
      w.last_size = size;
      WindowEvent event(WindowEvent::Kind::Resized);
      event.size = size;
      report(w, event);
      break;
    }
    case WM_MOVE: {
      // A minimized window is parked at off-screen coordinates, which are not a position to
      // report.
      if (IsIconic(hwnd) || w.destroying) break;
      const PhysicalPosition position = outer_origin(hwnd);
      if (w.last_position == position) break;
      w.last_position = position;
      WindowEvent event(WindowEvent::Kind::Moved);
      event.position = position;
      report(w, event);
      break;
    }
    case WM_ACTIVATE: {
      WindowEvent event(WindowEvent::Kind::Focused);
      event.focused = LOWORD(wparam) != WA_INACTIVE;
      report(w, event);
      break;
    }
    case WM_DPICHANGED: {
      // Updated before SetWindowPos, since resizing can send WM_GETMINMAXINFO, which turns the
      // logical limits into pixels with w.dpi. A changed size or place is reported by the nested
      // WM_SIZE and WM_MOVE, thus before ScaleChanged.
      w.dpi = HIWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      WindowEvent event(WindowEvent::Kind::ScaleChanged);
      event.scale_factor = scale_of_dpi(w.dpi);
      event.size = client_size(hwnd);
      report(w, event);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (w.min_logical) {
        const POINT outer = outer_of_logical(w, *w.min_logical);
        limits->ptMinTrackSize = outer;
      }
      if (w.max_logical) {
        const POINT outer = outer_of_logical(w, *w.max_logical);
        limits->ptMaxTrackSize = outer;
      }
      return 0;
    }
    case WM_COMMAND: {
      // Menu entries (lparam 0; notification 0 from the menu, 1 from a shortcut key); the window's
      // own controls send none.
      const UINT command = LOWORD(wparam);
      // The lower bound is tested before the subtraction, which would wrap for a smaller unsigned
      // value. With three keys, kFirstMenuCommand + 2 picks menu_keys[2] and + 3 falls through to
      // the default handling.
      if (lparam == 0 && HIWORD(wparam) <= 1 && command >= kFirstMenuCommand &&
          command - kFirstMenuCommand < w.menu_keys.size() && w.on_menu) {
        auto on_menu = w.on_menu;  // the activation may replace the menu
        on_menu(w.menu_keys[command - kFirstMenuCommand]);
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

PhysicalSize Win32Platform::inner_size(WindowId window) {
  auto* w = window_data(window);
  return w ? client_size(w->hwnd) : PhysicalSize{};
}

PhysicalSize Win32Platform::outer_size(WindowId window) {
  auto* w = window_data(window);
  if (!w) return {};
  RECT r{};
  GetWindowRect(w->hwnd, &r);
  return {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

PhysicalPosition Win32Platform::inner_position(WindowId window) {
  auto* w = window_data(window);
  if (!w) return {};
  POINT origin{0, 0};
  ClientToScreen(w->hwnd, &origin);
  return {origin.x, origin.y};
}

PhysicalPosition Win32Platform::outer_position(WindowId window) {
  auto* w = window_data(window);
  return w ? outer_origin(w->hwnd) : PhysicalPosition{};
}

double Win32Platform::scale_factor(WindowId window) {
  auto* w = window_data(window);
  return w ? scale_of_dpi(window_dpi(w->hwnd)) : 1.0;
}

std::optional<WindowState> Win32Platform::window_state(WindowId window) {
  auto* w = window_data(window);
  if (!w) return std::nullopt;
  const auto style = GetWindowLongPtrW(w->hwnd, GWL_STYLE);
  const auto ex_style = GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE);
  WindowState state;
  const int length = GetWindowTextLengthW(w->hwnd);
  // Room for the terminator that GetWindowTextW writes; resizing to the count it returns drops it
  // again: for "Main" the buffer holds 5 and the result 4.
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(w->hwnd, title.data(), length + 1)));
  state.title = windows_desktop::to_utf8(title);
  state.fullscreen = w->fullscreen;
  state.minimized = IsIconic(w->hwnd);
  state.maximized = IsZoomed(w->hwnd);
  state.focused = GetForegroundWindow() == w->hwnd;
  state.decorated = w->decorated;
  // Full screen strips WS_THICKFRAME, so the style cannot tell then and the stored flag answers.
  state.resizable = w->fullscreen ? w->resizable : (style & WS_THICKFRAME) != 0;
  state.maximizable = w->maximizable;
  state.minimizable = w->minimizable;
  state.closable = w->closable;
  state.visible = IsWindowVisible(w->hwnd);
  state.enabled = IsWindowEnabled(w->hwnd);
  state.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
  return state;
}

// Asked of the loop, like a window manager's answer: the state changes after the request returns.
void Win32Platform::set_maximized(WindowId window, bool maximized) {
  if (!window_data(window)) return;
  // Captures the id and looks it up again when it runs, because the window may be gone by then.
  post([this, window, maximized] {
    if (auto* w = window_data(window)) ShowWindow(w->hwnd, maximized ? SW_MAXIMIZE : SW_RESTORE);
  });
}

void Win32Platform::set_minimized(WindowId window) {
  if (auto* w = window_data(window)) ShowWindow(w->hwnd, SW_MINIMIZE);
}

// Full screen: no frame, the whole monitor; leaving it restores the frame and the placement.
void Win32Platform::set_fullscreen(WindowId window, bool fullscreen) {
  auto* w = window_data(window);
  // Entering twice would overwrite the saved placement and style with the full-screen ones, so a
  // request for the present state does nothing.
  if (!w || w->fullscreen == fullscreen) return;
  if (fullscreen) {
    w->before_fullscreen.length = sizeof w->before_fullscreen;
    // Placement and style are saved before either is changed. The placement holds the normal
    // rectangle and the show state, so a maximized window comes back maximized.
    GetWindowPlacement(w->hwnd, &w->before_fullscreen);
    w->style_before_fullscreen = GetWindowLongPtrW(w->hwnd, GWL_STYLE);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST), &info);
    // Set before the calls that resize the window, because they send WM_SIZE at once and a handler
    // that asks for window_state must see the new value.
    w->fullscreen = true;
    SetWindowLongPtrW(w->hwnd, GWL_STYLE,
                      (w->style_before_fullscreen & ~(WS_CAPTION | WS_THICKFRAME)) | WS_POPUP);
    const RECT& r = info.rcMonitor;
    // SWP_FRAMECHANGED makes the window recompute its frame; a style changed through
    // SetWindowLongPtrW does not fully take effect until then.
    SetWindowPos(w->hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    w->fullscreen = false;
    // The style goes back first, so the placement is applied to the framed window; the last call
    // moves and resizes nothing and has the frame recomputed.
    SetWindowLongPtrW(w->hwnd, GWL_STYLE, w->style_before_fullscreen);
    SetWindowPlacement(w->hwnd, &w->before_fullscreen);
    SetWindowPos(w->hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
}

}  // namespace kv::platform::win32

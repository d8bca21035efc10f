// Webviews as the seam sees them: one child window per webview, filling its window's client area,
// with the engine inside it (engine.cpp).
#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

constexpr wchar_t kHostClass[] = L"KestravoWebviewHost";

LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The static is initialised by the first call only, so the class is registered once per process; a
// failure is remembered too and not tried again.
bool register_host_class() {
  static const bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = host_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.lpszClassName = kHostClass;
    return RegisterClassExW(&type) != 0;
  }();
  return registered;
}

}  // namespace

// The webview enters `webviews_` only after its engine has started. Until then `data` is owned
// here, and each failure has to undo the steps already taken.
Result<WebviewId> Win32Platform::create_webview(WindowId window, const WebviewOptions& options) {
  auto* w = window_data(window);
  if (!w) return fail("no such window");
  if (w->webview) return fail("the window already holds a webview");
  if (!register_host_class()) return fail("cannot register the webview host's window class");
  RECT client{};
  GetClientRect(w->hwnd, &client);
  HWND host = CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, client.right,
                              client.bottom, w->hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!host) return fail("cannot create the webview's window (error " + std::to_string(GetLastError()) + ")");
  auto data = std::make_unique<WebviewData>();
  data->platform = this;
  data->id = next_id();
  data->window = window;
  data->host = host;
  data->options = options;
  if (auto started = start_engine(*data, theme_); !started) {
    DestroyWindow(host);
    return fail(started.error());
  }
  // The engine's waits pump messages: the window may have gone meanwhile.
  w = window_data(window);
  // The host is a child window and went with its parent, so only the engine is left to stop.
  if (!w) {
    stop_engine(*data);
    return fail("the window was destroyed while its webview was made");
  }
  // Copied out first, as `data` is moved into the map below.
  const WebviewId id = data->id;
  w->webview = id;
  webviews_.emplace(id, std::move(data));
  // The window may have been resized while the engine started, so the size measured above may be
  // out of date.
  fit_webview(*w);
  if (options.drag_drop) {
    w->drop_target = make_drop_target(*this, window, host);
    // A failed registration costs only drag and drop: the reference is given back and the webview
    // is still returned.
    if (w->drop_target && FAILED(RegisterDragDrop(host, w->drop_target))) {
      w->drop_target->Release();
      w->drop_target = nullptr;
    }
  }
  return id;
}

void Win32Platform::release_webview(WebviewId id) {
  auto it = webviews_.find(id);
  if (it == webviews_.end()) return;
  // Ownership moves out of the map before anything is torn down, so a lookup of this id during the
  // teardown finds nothing, and a second release returns early.
  auto data = std::move(it->second);
  webviews_.erase(it);
  if (auto wit = windows_.find(data->window); wit != windows_.end()) {
    WindowData& w = *wit->second;
    if (w.webview == id) w.webview.reset();
    if (w.drop_target) {
      // Revoked while the host window still exists, as the registration is tied to its handle.
      RevokeDragDrop(data->host);
      w.drop_target->Release();
      w.drop_target = nullptr;
    }
  }
  stop_engine(*data);
  // The host may already have been destroyed along with its parent window.
  if (IsWindow(data->host)) DestroyWindow(data->host);
}

void Win32Platform::destroy_webview(WebviewId webview) {
  release_webview(webview);
}

// Resizes both layers, since the engine does not follow the host window by itself here. A client
// rectangle starts at 0, 0, so its right and bottom are the width and height.
void Win32Platform::fit_webview(WindowData& w) {
  if (!w.webview) return;
  auto* v = webview_data(*w.webview);
  if (!v) return;
  RECT client{};
  GetClientRect(w.hwnd, &client);
  MoveWindow(v->host, 0, 0, client.right, client.bottom, TRUE);
  resize_webview(*v, RECT{0, 0, client.right, client.bottom});
}

PhysicalRect Win32Platform::webview_bounds(WebviewId webview) {
  auto* v = webview_data(webview);
  if (!v) return {};
  RECT r{};
  // GetWindowRect answers in screen coordinates. Only the origin is converted to the parent's
  // client area; the size is the same in both.
  GetWindowRect(v->host, &r);
  POINT origin{r.left, r.top};
  ScreenToClient(GetParent(v->host), &origin);
  return {{origin.x, origin.y},
          {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)}};
}

void Win32Platform::evaluate_script(WebviewId webview, std::string script, ScriptCompletion done) {
  auto* v = webview_data(webview);
  if (!v) {
    // The completion is called at once, before this method returns, so a caller waiting for the
    // result gets an error instead of silence.
    if (done) done(fail("the webview is gone"));
    return;
  }
  evaluate_in_webview(*v, script, std::move(done));
}

void Win32Platform::navigate(WebviewId webview, const std::string& url) {
  // An id that is no longer known is ignored, here and in the two methods below.
  if (auto* v = webview_data(webview)) navigate_webview(*v, url);
}

void Win32Platform::edit(WebviewId webview, EditCommand command) {
  if (auto* v = webview_data(webview)) edit_in_webview(*v, command);
}

void Win32Platform::show_failed_load(WebviewId webview, const std::string& html, const std::string& url) {
  if (auto* v = webview_data(webview)) show_failed_load_in_webview(*v, html, url);
}

}  // namespace kv::platform::win32

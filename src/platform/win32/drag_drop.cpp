// File drops on a webview: an OLE drop target that reads the shell's file list and reports the
// drag as window events, its position relative to the webview's client area.

#include "platform/win32/backend.h"

namespace kv::platform::win32 {
namespace {

// The dragged files' full paths; nothing when the data carries no file list (text, for one).
std::optional<std::vector<std::string>> dragged_files(IDataObject* data) {
  // Index -1 asks for the whole content, and the global-memory medium is the one form read below.
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (!data || FAILED(data->GetData(&format, &medium))) return std::nullopt;
  std::vector<std::string> paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The length leaves out the terminator, which the call still writes. A path of 8 characters
      // gets a buffer of 9 and is cut back to the 8 copied.
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
      paths.push_back(windows_desktop::to_utf8(path));
    }
    GlobalUnlock(medium.hGlobal);
  }
  // Each successful GetData hands over a medium that must be released, also when the lock failed
  // and the list stays empty.
  ReleaseStgMedium(&medium);
  return paths;
}

// `entered_` carries the state of one drag: DragEnter sets it, and without it the later calls
// report nothing and refuse the drop.
class DropTarget final : public ComObject<IDropTarget> {
 public:
  DropTarget(Win32Platform& platform, WindowId window, HWND target)
      : ComObject(IID_IDropTarget), platform_(platform), window_(window), target_(target) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    auto paths = dragged_files(data);
    // An empty file list still counts as entered; only missing data refuses the drag.
    entered_ = paths.has_value();
    if (!entered_) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    WindowEvent event(WindowEvent::Kind::DragEnter);
    event.paths = std::move(*paths);
    place(event, at);
    send(event);
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    if (!entered_) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    WindowEvent event(WindowEvent::Kind::DragOver);
    place(event, at);
    send(event);
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    if (entered_) send(WindowEvent(WindowEvent::Kind::DragLeave));
    entered_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    if (!entered_) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    // Cleared here because OLE sends no DragLeave after a drop.
    entered_ = false;
    WindowEvent event(WindowEvent::Kind::DragDrop);
    // The files are read again from the dropped object. If that fails, the event still goes out,
    // with no paths.
    event.paths = dragged_files(data).value_or(std::vector<std::string>{});
    place(event, at);
    send(event);
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }

 private:
  void place(WindowEvent& event, POINTL at) {
    // OLE gives screen coordinates; the event carries pixels from the target's client origin,
    // negative when left of or above it.
    POINT point{at.x, at.y};
    ScreenToClient(target_, &point);
    event.drag_x = point.x;
    event.drag_y = point.y;
  }
  void send(const WindowEvent& event) {
    // The window is looked up for each event, so one that is gone or being destroyed gets none.
    if (auto* w = platform_.window_data(window_)) platform_.report(*w, event);
  }

  Win32Platform& platform_;
  WindowId window_;
  HWND target_;
  bool entered_ = false;
};

}  // namespace

IDropTarget* make_drop_target(Win32Platform& platform, WindowId window, HWND target) {
  // The object starts with one reference, which belongs to the caller.
  return new DropTarget(platform, window, target);
}

}  // namespace kv::platform::win32

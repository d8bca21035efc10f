// The run loop: COM and OLE on the UI thread, tasks posted from any thread through a message-only
// window, delayed tasks on its timers, and the platform object's life.

#include <chrono>

#include "platform/win32/backend.h"
#include "platform/win32/network.h"

namespace kv::platform::win32 {
namespace {

constexpr wchar_t kMessageClass[] = L"KestravoMessages";

LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* platform = reinterpret_cast<Win32Platform*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (platform) return platform->message_window_message(message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The program's arguments as UTF-8: the runtime's own argv is in the ANSI code page, which cannot
// hold every file name or link. Kept for the life of the process, as argv is.
void take_wide_arguments(int& argc, char**& argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;
  texts.clear();
  for (int i = 0; i < count; ++i) texts.push_back(windows_desktop::to_utf8(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

}  // namespace

WindowId next_id() {
  static std::atomic<WindowId> id{1};
  return id++;
}

Win32Platform::Win32Platform(HWND message_window) : message_window_(message_window) {
  SetWindowLongPtrW(message_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  theme_ = read_system_theme();
}

Win32Platform::~Win32Platform() {
  lifeline_->end();
  shutting_down_ = true;
  std::vector<WebviewId> views;
  for (const auto& [id, v] : webviews_) views.push_back(id);
  for (auto id : views) release_webview(id);
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  for (auto id : ids) destroy_window(id);
  {
    std::lock_guard lock(tasks_mutex_);
    ended_ = true;
    tasks_.clear();
  }
  for (const auto& [timer, task] : timers_) KillTimer(message_window_, timer);
  network_.reset();  // unregistered inside the apartment it was registered in
  SetWindowLongPtrW(message_window_, GWLP_USERDATA, 0);
  DestroyWindow(message_window_);
  OleUninitialize();
}

int Win32Platform::run(std::function<void()> on_ready) {
  post(std::move(on_ready));
  {
    std::lock_guard lock(tasks_mutex_);
    running_ = !quit_requested_;
  }
  if (running_) {
    // Wakes the loop for what was queued before it started.
    PostMessageW(message_window_, kRunTasksMessage, 0, 0);
    MSG msg;
    while (!quit_requested_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (translate_shortcut(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // What is still queued, or posted from now on, is dropped: the loop is over.
  std::lock_guard lock(tasks_mutex_);
  running_ = false;
  ended_ = true;
  tasks_.clear();
  return exit_code_;
}

void Win32Platform::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    if (ended_) return;
    tasks_.push_back(std::move(task));
  }
  PostMessageW(message_window_, kRunTasksMessage, 0, 0);
}

// Runs what is queued now, in order; a task that quits ends the turn, and what is left is dropped
// when `run` returns.
void Win32Platform::run_queued_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex_);
      if (!running_ || quit_requested_ || tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void Win32Platform::quit(int exit_code) {
  if (quit_requested_.exchange(true)) return;  // the first exit request wins
  exit_code_ = exit_code;
  // GetMessage must return for the loop to see the flag, from whichever thread asked.
  PostMessageW(message_window_, kQuitMessage, 0, 0);
}

// The timer is set from the UI thread (timers belong to their window's thread), for what is left
// of the delay by then.
void Win32Platform::post_delayed(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto due = std::chrono::steady_clock::now() + delay;
  post([this, due, task = std::move(task)]() mutable {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    const UINT_PTR timer = next_timer_++;
    timers_.emplace(timer, std::move(task));
    SetTimer(message_window_, timer,
             static_cast<UINT>(std::max<std::int64_t>(left.count(), USER_TIMER_MINIMUM)), nullptr);
  });
}

LRESULT Win32Platform::message_window_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunTasksMessage:
      run_queued_tasks();
      return 0;
    case kQuitMessage:
      // Only wakes GetMessage: the loop ends on the flag. A WM_QUIT left in the thread's queue
      // would end the next loop of this thread at once.
      return 0;
    case WM_TIMER: {
      KillTimer(message_window_, wparam);
      auto it = timers_.find(wparam);
      if (it == timers_.end()) return 0;
      auto task = std::move(it->second);
      timers_.erase(it);
      bool live;
      {
        std::lock_guard lock(tasks_mutex_);
        live = running_ && !quit_requested_;
      }
      if (live) task();
      return 0;
    }
    case WM_SETTINGCHANGE:
      // The app theme's switch arrives as a change of "ImmersiveColorSet".
      if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        on_theme_changed();
      return 0;
    default:
      return DefWindowProcW(message_window_, message, wparam, lparam);
  }
}

}  // namespace kv::platform::win32

namespace kv::platform {

Result<std::unique_ptr<Platform>> create_platform(int& argc, char**& argv) {
  win32::take_wide_arguments(argc, argv);
  win32::set_dpi_awareness();
  // A single-threaded apartment with OLE: WebView2 and the drop target need both.
  const HRESULT ole = OleInitialize(nullptr);
  if (FAILED(ole)) return fail("cannot initialise OLE on the UI thread (" + std::to_string(ole) + ")");
  static const bool registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = win32::message_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = win32::kMessageClass;
    return RegisterClassExW(&type) != 0;
  }();
  // Not message-only (HWND_MESSAGE): those miss the broadcast of WM_SETTINGCHANGE.
  HWND window = registered ? CreateWindowExW(0, win32::kMessageClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                             nullptr, GetModuleHandleW(nullptr), nullptr)
                           : nullptr;
  if (!window) {
    OleUninitialize();
    return fail("cannot create the loop's message window");
  }
  return std::unique_ptr<Platform>(std::make_unique<win32::Win32Platform>(window));
}

}  // namespace kv::platform

#include "double/fake_platform.h"

#include <random>

namespace kv::testing {

void FakePlatform::raise(platform::WindowId id, platform::WindowEvent event) {
  auto it = windows.find(id);
  if (it != windows.end() && !it->second.destroyed) it->second.on_event(id, event);
}

int FakePlatform::run(std::function<void()> on_ready) {
  calls.push_back("run");
  on_ready();
  if (!exit_code_ && on_loop_ready) on_loop_ready(*this);
  // Drain posted work until someone quits; a test that never quits would hang, so stop when idle.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (exit_code_) return *exit_code_;
      if (posted_.empty()) break;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
  }
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(-1);
}

std::size_t FakePlatform::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
    ++ran;
  }
}

void FakePlatform::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void FakePlatform::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  calls.push_back("quit " + std::to_string(exit_code));
  if (!exit_code_) exit_code_ = exit_code;
}

Result<platform::WindowId> FakePlatform::create_window(const platform::WindowOptions& options,
                                                       platform::WindowEventHandler on_event) {
  if (fail_create_window) return fail("window system refused");
  calls.push_back("create_window " + options.label);
  const auto id = next_id_++;
  windows[id] = Window{options, std::move(on_event), false};
  return id;
}

void FakePlatform::destroy_window(platform::WindowId window) {
  calls.push_back("destroy_window");
  auto it = windows.find(window);
  if (it == windows.end() || it->second.destroyed) return;
  it->second.destroyed = true;
  for (auto& [id, view] : webviews)
    if (view.window == window) view.destroyed = true;
  it->second.on_event(window, platform::WindowEvent(platform::WindowEvent::Kind::Destroyed));
}

platform::PhysicalSize FakePlatform::inner_size(platform::WindowId window) {
  return windows.at(window).options.inner_size;
}
platform::PhysicalSize FakePlatform::outer_size(platform::WindowId window) {
  auto s = inner_size(window);
  return {s.width + frame.left + frame.right, s.height + frame.top + frame.bottom};
}
platform::PhysicalPosition FakePlatform::inner_position(platform::WindowId window) {
  auto p = outer_position(window);
  return {p.x + frame.left, p.y + frame.top};
}
platform::PhysicalPosition FakePlatform::outer_position(platform::WindowId window) {
  return windows.at(window).options.position.value_or(platform::PhysicalPosition{});
}

std::vector<platform::Monitor> FakePlatform::monitors() {
  if (primary) return {*primary};
  return {};
}

Result<platform::WebviewId> FakePlatform::create_webview(platform::WindowId window,
                                                         const platform::WebviewOptions& options) {
  calls.push_back("create_webview " + options.label);
  const auto id = next_id_++;
  webviews[id] = Webview{window, options, {}, false};
  return id;
}

void FakePlatform::destroy_webview(platform::WebviewId webview) {
  calls.push_back("destroy_webview");
  webviews.at(webview).destroyed = true;
}

void FakePlatform::evaluate_script(platform::WebviewId webview, std::string script) {
  webviews.at(webview).evaluated.push_back(std::move(script));
}

void FakePlatform::navigate(platform::WebviewId webview, const std::string& url) {
  webviews.at(webview).options.url = url;
}

std::optional<std::filesystem::path> FakePlatform::known_folder(platform::KnownFolder folder) {
  switch (folder) {
    case platform::KnownFolder::LocalData: return root / "data";
    case platform::KnownFolder::Cache: return root / "cache";
    case platform::KnownFolder::Downloads: return root / "downloads";
    default: return root / "other";
  }
}

bool FakePlatform::random_bytes(std::span<std::uint8_t> out) {
  std::random_device rd;
  for (auto& b : out) b = static_cast<std::uint8_t>(rd());
  return true;
}

Result<void> FakePlatform::open_url(const std::string& url) {
  calls.push_back("open_url " + url);
  return {};
}

Result<void> FakePlatform::start_program(const std::filesystem::path& program,
                                         const std::vector<std::string>&) {
  calls.push_back("start_program " + program.string());
  return {};
}

void FakePlatform::show_notification(const platform::Notification& notification,
                                     std::function<void(Result<void>)> done) {
  calls.push_back("notify " + notification.title);
  notifications.push_back(notification);
  post([done = std::move(done), result = notification_result] { done(result); });
}

void FakePlatform::show_error_dialog(const platform::ErrorDialog& dialog) {
  calls.push_back("error_dialog " + dialog.title);
}

}  // namespace kv::testing

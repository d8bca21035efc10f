/*
 * Stands in for a real backend in tests: windows and webviews are table entries, and requests are
 * noted in `calls` or in lists that a test can read. Work that an engine would do from its loop
 * goes through one queue, filled by post and drained by run or run_posted. The queue, the exit
 * code, the finished flag and the count of unanswered scheme requests are guarded by mutex_, since
 * answers may come from other threads. Destroyed entries are marked rather than erased, so what
 * they recorded stays readable.
 */
#include "double/fake_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>

namespace kv::testing {

// Null stands for an unknown id as well as a destroyed window, which lets callers ignore both with
// one test.
FakePlatform::Window* FakePlatform::live_window(platform::WindowId id) {
  auto it = windows.find(id);
  return it == windows.end() || it->second.destroyed ? nullptr : &it->second;
}

FakePlatform::Webview* FakePlatform::live_webview(platform::WebviewId id) {
  auto it = webviews.find(id);
  return it == webviews.end() || it->second.destroyed ? nullptr : &it->second;
}

// Delivers the event and nothing more: the stored state does not change, and raising Destroyed
// does not mark the window as destroyed.
void FakePlatform::raise(platform::WindowId id, platform::WindowEvent event) {
  if (auto* w = live_window(id)) w->on_event(id, event);
}

int FakePlatform::run(std::function<void()> on_ready) {
  calls.push_back("run");
  // As the loop would: on_ready and then the test's hook run as tasks, after what came before.
  post(std::move(on_ready));
  post([this] {
    if (on_loop_ready) on_loop_ready(*this);
  });
  // Drain posted work until someone quits. A test that never quits would hang, so stop when idle,
  // unless a scheme handler still owes an answer (it may come from another thread).
  std::optional<int> code;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // Waits only when there is nothing to run, nobody has quit and an answer is owed. After ten
      // seconds without a change the loop counts as idle and ends.
      if (posted_.empty() && !exit_code_ && outstanding_requests_ > 0)
        posted_changed_.wait_for(lock, std::chrono::seconds(10),
                                 [this] { return !posted_.empty() || exit_code_; });
      // The exit code is tested before the queue, so a quit takes effect ahead of tasks already
      // waiting. If quit(9) came before run, the first pass ends here and on_ready is dropped
      // unrun.
      if (exit_code_ || posted_.empty()) {
        code = exit_code_;
        // Set under the same lock that post takes, so a task posted from another thread is either
        // cleared here or refused there.
        finished_ = true;
        posted_.clear();  // what has not run is dropped
        break;
      }
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Run without the lock, because tasks call post and quit, which take it themselves.
    task();
  }
  // -1 tells a test that the loop ran dry, or gave up waiting for an answer, without a quit.
  return code.value_or(-1);
}

// Drains the queue without run, including what the tasks post meanwhile: one task that posts
// another gives 2. An exit code does not stop it, and a task that keeps reposting itself would
// keep it from returning.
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

std::size_t FakePlatform::pending() {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void FakePlatform::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Once run has returned, posted work is dropped silently, completions included.
  if (finished_) return;
  posted_.push_back(std::move(task));
  posted_changed_.notify_all();
}

void FakePlatform::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  calls.push_back("quit " + std::to_string(exit_code));
  // The first code wins: after quit(5) and quit(6), run returns 5.
  if (!exit_code_) exit_code_ = exit_code;
  posted_changed_.notify_all();
}

Result<platform::WindowId> FakePlatform::create_window(const platform::WindowOptions& options,
                                                       platform::WindowEventHandler on_event) {
  // Refused before anything is recorded, so a failed creation leaves neither a call nor a window.
  if (fail_create_window) return fail("window system refused");
  calls.push_back("create_window " + options.label);
  // Windows and webviews draw from one counter, so a window id never equals a webview id.
  const auto id = next_id_++;
  platform::WindowState state;
  state.title = options.title;
  state.fullscreen = options.fullscreen;
  state.maximized = options.maximized;
  // A hidden window does not start focused, even when focus was asked for.
  state.focused = options.focus && options.visible;
  state.decorated = options.decorations;
  state.resizable = options.resizable;
  state.maximizable = options.maximizable;
  state.minimizable = options.minimizable;
  state.closable = options.closable;
  state.visible = options.visible;
  state.always_on_top = options.always_on_top;
  windows[id] = Window{options, std::move(on_event), false, std::move(state)};
  return id;
}

void FakePlatform::destroy_window(platform::WindowId window) {
  calls.push_back("destroy_window");
  auto* w = live_window(window);
  if (!w) return;
  // Marked before the handler is told, so a handler that destroys the same window again finds it
  // gone, and Destroyed is reported once.
  w->destroyed = true;
  // The webview goes with its window, before Destroyed is reported.
  for (auto& [id, view] : webviews)
    if (view.window == window) view.destroyed = true;
  w->on_event(window, platform::WindowEvent(platform::WindowEvent::Kind::Destroyed));
}

platform::PhysicalSize FakePlatform::inner_size(platform::WindowId window) {
  auto* w = live_window(window);
  return w ? w->options.inner_size : platform::PhysicalSize{};
}
// With a frame of 1 left, 1 right, 30 top and 1 bottom, an inner size of 200 by 150 gives 202 by
// 181.
platform::PhysicalSize FakePlatform::outer_size(platform::WindowId window) {
  if (!live_window(window)) return {};
  auto s = inner_size(window);
  return {s.width + frame.left + frame.right, s.height + frame.top + frame.bottom};
}
// The stored position is the outer one; the inner corner lies inside it by the left and top frame
// widths.
platform::PhysicalPosition FakePlatform::inner_position(platform::WindowId window) {
  if (!live_window(window)) return {};
  auto p = outer_position(window);
  return {p.x + frame.left, p.y + frame.top};
}
platform::PhysicalPosition FakePlatform::outer_position(platform::WindowId window) {
  auto* w = live_window(window);
  return w ? w->options.position.value_or(platform::PhysicalPosition{}) : platform::PhysicalPosition{};
}

// The primary monitor, when there is one, comes first.
std::vector<platform::Monitor> FakePlatform::monitors() {
  std::vector<platform::Monitor> all;
  if (primary) all.push_back(*primary);
  all.insert(all.end(), others.begin(), others.end());
  return all;
}

std::optional<platform::WindowState> FakePlatform::window_state(platform::WindowId window) {
  auto* w = live_window(window);
  if (!w) return std::nullopt;
  return w->state;
}

void FakePlatform::set_maximized(platform::WindowId window, bool maximized) {
  calls.push_back(maximized ? "maximize" : "unmaximize");
  // The window manager decides; the new state lands after a round trip, as under GTK.
  if (!live_window(window)) return;
  // The window may be destroyed before the task runs, so it is looked up again by id instead of
  // keeping the pointer.
  post([this, window, maximized] {
    if (auto* w = live_window(window)) w->state.maximized = maximized;
  });
}

void FakePlatform::set_minimized(platform::WindowId window) {
  calls.push_back("minimize");
  // Unlike maximization, minimizing and fullscreen show in the state at once.
  if (auto* w = live_window(window)) w->state.minimized = true;
}

void FakePlatform::set_fullscreen(platform::WindowId window, bool fullscreen) {
  calls.push_back(fullscreen ? "fullscreen" : "unfullscreen");
  if (auto* w = live_window(window)) w->state.fullscreen = fullscreen;
}

void FakePlatform::set_menu_bar(platform::WindowId window, std::vector<platform::MenuEntry> entries,
                                platform::MenuActivation on_activate) {
  if (!live_window(window)) return;
  // An empty list removes the bar, which gives its height back to the webview in webview_bounds.
  if (entries.empty())
    menu_bars.erase(window);
  else
    menu_bars[window] = {std::move(entries), std::move(on_activate), std::nullopt};
}

void FakePlatform::popup_menu(platform::WindowId window, std::vector<platform::MenuEntry> entries,
                              std::optional<platform::PhysicalPosition> at,
                              platform::MenuActivation on_activate) {
  if (live_window(window)) popups.push_back({std::move(entries), std::move(on_activate), at});
}

void FakePlatform::edit(platform::WebviewId webview, platform::EditCommand command) {
  if (live_webview(webview)) edits.push_back(command);
}

void FakePlatform::show_about_dialog(platform::WindowId, const platform::AboutInfo& about) {
  abouts.push_back(about);
}

platform::PhysicalRect FakePlatform::webview_bounds(platform::WebviewId webview) {
  auto* v = live_webview(webview);
  if (!v) return {};
  const auto inner = inner_size(v->window);
  if (!menu_bars.contains(v->window)) return {{0, 0}, inner};
  // The sizes are unsigned, so the bar is capped at the window's height to keep the subtraction
  // from wrapping: in a window 10 high with a taller bar, the bar takes 10 and the webview gets 0.
  const std::uint32_t bar = std::min(inner.height, kMenuBarHeight);
  return {{0, static_cast<std::int32_t>(bar)}, {inner.width, inner.height - bar}};
}

Result<platform::WebviewId> FakePlatform::create_webview(platform::WindowId window,
                                                         const platform::WebviewOptions& options) {
  if (!live_window(window)) return fail("no such window");
  // Only a live webview blocks the window; after destroy_webview the same window can host a new
  // one.
  for (const auto& [id, view] : webviews)
    if (view.window == window && !view.destroyed) return fail("the window already hosts a webview");
  calls.push_back("create_webview " + options.label);
  const auto id = next_id_++;
  Webview view;
  view.window = window;
  view.options = options;
  webviews[id] = std::move(view);
  // The entry must be stored first, because load reads its schemes from the table. Load only
  // queues work, so the caller has the id before any page load is reported.
  load(id, options.url);
  return id;
}

void FakePlatform::destroy_webview(platform::WebviewId webview) {
  calls.push_back("destroy_webview");
  if (auto* v = live_webview(webview)) v->destroyed = true;
}

void FakePlatform::evaluate_script(platform::WebviewId webview, std::string script,
                                   platform::ScriptCompletion done) {
  // Looked up directly rather than with live_webview, since a destroyed entry still has to record
  // the script.
  auto it = webviews.find(webview);
  if (it == webviews.end() || it->second.destroyed) {
    // Kept, so a test sees a delivery the shell should not have made.
    if (it != webviews.end()) it->second.evaluated_after_destroy.push_back(std::move(script));
    // A missing webview fails the completion at once, inside this call, with no trip through the
    // loop.
    if (done) done(fail("the webview is gone"));
    return;
  }
  // The outcome is settled now, while the script is still intact; only its delivery waits.
  Result<void> outcome = evaluation_outcome ? evaluation_outcome(webview, script) : Result<void>();
  it->second.evaluated.push_back(std::move(script));
  // Each entry is the size of one delivery: a single script followed by a batch of three leaves 1
  // and 3 here, and four scripts in `evaluated`.
  it->second.evaluations.push_back(1);
  // The engine reports the outcome later, from the loop.
  if (done) post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

void FakePlatform::evaluate_scripts(platform::WebviewId webview, std::vector<std::string> scripts) {
  auto it = webviews.find(webview);
  if (it == webviews.end() || it->second.destroyed) {
    // Sent one by one so that each lands in the destroyed webview's own record.
    for (auto& script : scripts) evaluate_script(webview, std::move(script));
    return;
  }
  auto& view = it->second;
  for (auto& script : scripts) {
    // Called for its effects on the test; a batch has no completion to carry the result.
    if (evaluation_outcome) (void)evaluation_outcome(webview, script);
    view.evaluated.push_back(std::move(script));
  }
  view.evaluations.push_back(scripts.size());
}

// Reports a whole load at once, without the queue, the scheme handlers or the pages_load switch.
// The id must exist, since at() throws otherwise, and `navigations` is left alone.
void FakePlatform::load_page(platform::WebviewId webview, const std::string& url) {
  auto& view = webviews.at(webview);
  view.options.url = url;
  for (auto stage : {platform::PageLoad::Stage::Started, platform::PageLoad::Stage::Committed,
                     platform::PageLoad::Stage::Finished})
    report_load(webview, stage, url);
}

void FakePlatform::navigate(platform::WebviewId webview, const std::string& url) {
  auto* v = live_webview(webview);
  if (!v) return;
  v->options.url = url;
  v->navigations.push_back(url);
  load(webview, url);
}

void FakePlatform::report_load(platform::WebviewId webview, platform::PageLoad::Stage stage,
                               const std::string& url) {
  // Checked at every stage, so a webview destroyed by one report gets none of the later ones.
  auto* v = live_webview(webview);
  if (v && v->options.on_page_load) v->options.on_page_load(webview, {stage, url});
}

// As the engine does, from the loop: the load starts; a URL of a scheme of the webview's own
// reaches that scheme's handler and commits and finishes once the handler has answered; any
// other page (an https page, say) commits and finishes by itself.
void FakePlatform::load(platform::WebviewId webview, const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return;
  const std::string scheme = url.substr(0, colon);
  for (const auto& [name, handler] : webviews.at(webview).options.schemes) {
    if (name != scheme) continue;
    post([this, webview, url, handler = handler] {
      if (!live_webview(webview)) return;
      report_load(webview, platform::PageLoad::Stage::Started, url);
      // The Started report runs the shell's callback, which may have destroyed the webview; the
      // handler is then not asked.
      if (!live_webview(webview)) return;
      {
        std::lock_guard lock(mutex_);
        // Counted before the handler runs, because the handler may answer before it returns and
        // the answer takes one off.
        ++outstanding_requests_;
      }
      auto answered = std::make_shared<std::atomic<bool>>(false);
      handler(webview, platform::SchemeRequest{"GET", url, {}, {}},
              [this, webview, url, answered](platform::SchemeResponse) {
                // Only the first answer counts; a second would queue another commit and take the
                // count down twice. The flag is atomic because answers may come from different
                // threads.
                if (answered->exchange(true)) return;
                // Posted before the count goes down: otherwise run could see an empty queue with
                // nothing owed and stop before the load is committed. The response is not looked
                // at, so a 404 commits too.
                post([this, webview, url] {
                  report_load(webview, platform::PageLoad::Stage::Committed, url);
                  report_load(webview, platform::PageLoad::Stage::Finished, url);
                });
                std::lock_guard lock(mutex_);
                --outstanding_requests_;
                posted_changed_.notify_all();
              });
    });
    return;
  }
  // With pages_load off, pages outside the webview's own schemes report nothing; the scheme
  // handlers above are not affected.
  if (!pages_load) return;
  post([this, webview, url] {
    for (auto stage : {platform::PageLoad::Stage::Started, platform::PageLoad::Stage::Committed,
                       platform::PageLoad::Stage::Finished})
      report_load(webview, stage, url);
  });
}

void FakePlatform::show_failed_load(platform::WebviewId webview, const std::string& html,
                                    const std::string& url) {
  if (auto* v = live_webview(webview)) v->shown.emplace_back(url, html);
}

void FakePlatform::post_delayed(std::chrono::milliseconds delay, std::function<void()> task) {
  // Kept apart from the queue: neither run nor run_posted executes it, and pending does not count
  // it.
  delayed.push_back({delay, std::move(task)});
}

// Every folder is a path below `root`, so a known folder is never missing here; the directories
// themselves are not created.
std::optional<std::filesystem::path> FakePlatform::known_folder(platform::KnownFolder folder) {
  switch (folder) {
    case platform::KnownFolder::LocalData:
      return root / "data";
    case platform::KnownFolder::Cache:
      return root / "cache";
    case platform::KnownFolder::Downloads:
      return root / "downloads";
    default:
      return root / "other";
  }
}

bool FakePlatform::random_bytes(std::span<std::uint8_t> out) {
  // Real random values, so they differ between runs and a test cannot expect particular bytes.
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

Result<void> FakePlatform::install_system_package(const std::filesystem::path& package, std::stop_token) {
  calls.push_back("install_system_package " + package.string());
  // The test chooses the result beforehand; nothing is installed and the stop token is not
  // consulted.
  return system_package_result;
}

void FakePlatform::show_notification(const platform::Notification& notification,
                                     std::function<void(Result<void>)> done) {
  calls.push_back("notify " + notification.title);
  notifications.push_back(notification);
  // The result is copied now and delivered from the loop, so changing notification_result
  // afterwards affects only later notifications.
  post([done = std::move(done), result = notification_result] { done(result); });
}

void FakePlatform::show_error_dialog(const platform::ErrorDialog& dialog) {
  calls.push_back("error_dialog " + dialog.title);
}

}  // namespace kv::testing

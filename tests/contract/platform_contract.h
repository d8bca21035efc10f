// What every backend of the platform seam promises (src/platform/platform.h), as one typed suite.
// A backend's tests instantiate it with a traits type:
//
//   struct Traits {
//     static std::unique_ptr<kv::platform::Platform> make();
//     // Lets queued work run outside `run`, as far as the backend would ever run it.
//     static void settle(kv::platform::Platform& platform);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, PlatformContract, Traits);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kv::testing {

inline platform::WindowOptions contract_window() {
  platform::WindowOptions options;
  options.label = "contract";
  options.title = "contract";
  options.inner_size = {200, 150};
  options.visible = false;
  return options;
}

inline platform::WindowOptions shown_contract_window() {
  auto options = contract_window();
  options.visible = true;
  return options;
}

inline platform::WebviewOptions contract_webview() {
  platform::WebviewOptions options;
  options.label = "contract";
  options.incognito = true;  // nothing on disk
  return options;
}

// A shown window with a webview of `options` in it, made from inside the loop. The ids are 0, with
// a test failure, when either cannot be made.
struct ShownWebview {
  platform::WindowId window = 0;
  platform::WebviewId webview = 0;
};
inline ShownWebview show_webview(platform::Platform& p, const platform::WebviewOptions& options) {
  ShownWebview shown;
  auto window =
      p.create_window(shown_contract_window(), [](platform::WindowId, const platform::WindowEvent&) {});
  if (!window) {
    ADD_FAILURE() << window.error();
    return shown;
  }
  shown.window = *window;
  auto webview = p.create_webview(*window, options);
  if (!webview) {
    ADD_FAILURE() << webview.error();
    return shown;
  }
  shown.webview = *webview;
  return shown;
}

// Ends, with exit code -2, a loop that a broken backend would leave running forever.
class Watchdog {
 public:
  explicit Watchdog(platform::Platform& platform, std::chrono::seconds limit = std::chrono::seconds(30))
      : thread_([this, &platform, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) platform.quit(-2);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

template <typename Traits>
class PlatformContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(PlatformContract);

TYPED_TEST_P(PlatformContract, UnknownIdsAreIgnored) {
  auto p = TypeParam::make();
  const platform::WindowId unknown = 0x7fff'ffff'0000ULL;
  p->destroy_window(unknown);
  p->destroy_webview(unknown);
  p->evaluate_script(unknown, "1");
  p->navigate(unknown, "about:blank");
  EXPECT_EQ(p->inner_size(unknown), platform::PhysicalSize{});
  EXPECT_EQ(p->outer_size(unknown), platform::PhysicalSize{});
  EXPECT_EQ(p->inner_position(unknown), platform::PhysicalPosition{});
  EXPECT_EQ(p->outer_position(unknown), platform::PhysicalPosition{});
  EXPECT_EQ(p->scale_factor(unknown), 1.0);
  EXPECT_FALSE(p->create_webview(unknown, contract_webview()));
  EXPECT_FALSE(p->window_state(unknown));
  EXPECT_EQ(p->webview_bounds(unknown), platform::PhysicalRect{});
  p->set_maximized(unknown, true);
  p->set_minimized(unknown);
  p->set_fullscreen(unknown, true);
  p->edit(unknown, platform::EditCommand::Copy);
  p->set_menu_bar(unknown, {platform::MenuEntry{}}, [](std::uint64_t) {});
  p->popup_menu(unknown, {platform::MenuEntry{}}, std::nullopt, [](std::uint64_t) {});
}

// The webview goes with its window, before Destroyed is reported once; later calls on either id
// are ignored.
TYPED_TEST_P(PlatformContract, DestroyingAWindowTakesItsWebviewAndReportsDestroyedOnce) {
  auto p = TypeParam::make();
  int destroyed = 0;
  platform::WebviewId view = 0;
  Watchdog watchdog(*p);
  const int code = p->run([&] {
    auto window =
        p->create_window(contract_window(), [&](platform::WindowId, const platform::WindowEvent& e) {
          if (e.kind != platform::WindowEvent::Kind::Destroyed) return;
          ++destroyed;
          p->evaluate_script(view, "1");
          p->destroy_webview(view);
          p->quit(7);
        });
    ASSERT_TRUE(window) << window.error();
    auto webview = p->create_webview(*window, contract_webview());
    ASSERT_TRUE(webview) << webview.error();
    view = *webview;
    EXPECT_FALSE(p->create_webview(*window, contract_webview()));  // one webview per window
    p->destroy_window(*window);
    p->destroy_window(*window);
    p->navigate(view, "about:blank");
    EXPECT_EQ(p->inner_size(*window), platform::PhysicalSize{});
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(destroyed, 1);
}

// Tasks run in posting order (what was posted before `run` first, then on_ready); the first exit
// code wins; nothing runs once `run` has returned, whether queued before or posted after.
TYPED_TEST_P(PlatformContract, TasksRunInOrderUntilQuitAndAreDroppedAfterRunReturns) {
  auto p = TypeParam::make();
  std::vector<int> ran;
  p->post([&] { ran.push_back(1); });
  const int code = p->run([&] {
    ran.push_back(2);
    p->post([&] {
      ran.push_back(3);
      p->quit(5);
      p->quit(6);
      p->post([&] { ran.push_back(4); });
    });
  });
  EXPECT_EQ(code, 5);
  p->post([&] { ran.push_back(5); });
  std::thread([&] { p->post([&] { ran.push_back(6); }); }).join();
  TypeParam::settle(*p);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TYPED_TEST_P(PlatformContract, QuitBeforeRunEndsItWithoutOnReady) {
  auto p = TypeParam::make();
  bool ready = false;
  std::thread([&] { p->quit(9); }).join();
  EXPECT_EQ(p->run([&] { ready = true; }), 9);
  TypeParam::settle(*p);
  EXPECT_FALSE(ready);
}

using Stage = platform::PageLoad::Stage;
inline const std::vector<Stage> kWholeLoad{Stage::Started, Stage::Committed, Stage::Finished};

// A scheme handler may answer from another thread; the page's load is reported started, committed
// and finished, each on the UI thread.
TYPED_TEST_P(PlatformContract, ASchemeRequestIsAnsweredFromAnotherThread) {
  auto p = TypeParam::make();
  const auto ui = std::this_thread::get_id();
  std::thread answerer;
  std::vector<Stage> stages;
  std::string finished;
  bool on_ui = true;
  auto options = contract_webview();
  options.url = "contract://localhost/page";
  options.schemes.emplace_back("contract", [&](platform::WebviewId, platform::SchemeRequest request,
                                               platform::SchemeResponder respond) {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    EXPECT_EQ(request.url, "contract://localhost/page");
    answerer = std::thread([respond = std::move(respond)] {
      const std::string page = "<p>answered</p>";
      respond({200, {{"Content-Type", "text/html"}}, {page.begin(), page.end()}});
    });
  });
  options.on_page_load = [&](platform::WebviewId, const platform::PageLoad& load) {
    stages.push_back(load.stage);
    on_ui = on_ui && std::this_thread::get_id() == ui;
    if (load.stage != Stage::Finished) return;
    finished = load.url;
    p->quit(0);
  };
  platform::WindowId window = 0;
  Watchdog watchdog(*p);
  const int code = p->run([&] {
    window = show_webview(*p, options).window;
    EXPECT_TRUE(stages.empty()) << "the load is reported from the loop, not from create_webview";
  });
  if (answerer.joinable()) answerer.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stages, kWholeLoad);
  EXPECT_EQ(finished, "contract://localhost/page");
  EXPECT_TRUE(on_ui);
  p->destroy_window(window);
}

// A page that no scheme of the webview serves is reported as every page is: started, committed,
// finished. A script's completion comes later, from the loop, never before evaluate_script
// returns; a webview that is gone fails it at once.
TYPED_TEST_P(PlatformContract, AnyPageLoadIsReportedAndScriptsCompleteFromTheLoop) {
  auto p = TypeParam::make();
  const std::string url = "data:text/html,<p>contract</p>";
  std::vector<Stage> stages;
  std::vector<std::string> events;
  platform::WindowId window = 0;
  platform::WebviewId view = 0;
  auto options = contract_webview();
  options.on_page_load = [&](platform::WebviewId, const platform::PageLoad& load) {
    stages.push_back(load.stage);
    if (load.stage != Stage::Finished) return;
    EXPECT_EQ(load.url, url);
    p->evaluate_script(view, "1 + 1", [&](Result<void> outcome) {
      events.push_back(outcome ? "completed" : "failed: " + outcome.error());
      p->quit(0);
    });
    events.push_back("returned");
  };
  Watchdog watchdog(*p);
  const int code = p->run([&] {
    const auto shown = show_webview(*p, options);
    window = shown.window;
    view = shown.webview;
    if (!view) return;
    p->navigate(view, url);
    EXPECT_TRUE(stages.empty()) << "the load is reported from the loop, not from navigate";
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(stages, kWholeLoad);
  EXPECT_EQ(events, (std::vector<std::string>{"returned", "completed"}));

  p->destroy_window(window);
  bool failed = false;
  p->evaluate_script(view, "1", [&](Result<void> outcome) { failed = !outcome; });
  EXPECT_TRUE(failed);
}

// The window manager decides on maximization: the state changes after a round trip through the
// loop, not when the request is made.
TYPED_TEST_P(PlatformContract, AMaximizeRequestLandsLaterFromTheLoop) {
  auto p = TypeParam::make();
  platform::WindowId window = 0;
  std::optional<bool> at_once;
  std::function<void()> poll = [&] {
    if (p->window_state(window).value_or(platform::WindowState{}).maximized) return p->quit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p->post(poll);
  };
  Watchdog watchdog(*p);
  const int code = p->run([&] {
    auto w =
        p->create_window(shown_contract_window(), [](platform::WindowId, const platform::WindowEvent&) {});
    ASSERT_TRUE(w) << w.error();
    window = *w;
    p->set_maximized(window, true);
    at_once = p->window_state(window).value_or(platform::WindowState{}).maximized;
    p->post(poll);
  });
  EXPECT_EQ(code, 0) << "never maximized";
  EXPECT_EQ(at_once, std::optional<bool>(false));
  p->destroy_window(window);
}

REGISTER_TYPED_TEST_SUITE_P(PlatformContract, UnknownIdsAreIgnored,
                            DestroyingAWindowTakesItsWebviewAndReportsDestroyedOnce,
                            TasksRunInOrderUntilQuitAndAreDroppedAfterRunReturns,
                            QuitBeforeRunEndsItWithoutOnReady, ASchemeRequestIsAnsweredFromAnotherThread,
                            AnyPageLoadIsReportedAndScriptsCompleteFromTheLoop,
                            AMaximizeRequestLandsLaterFromTheLoop);

}  // namespace kv::testing

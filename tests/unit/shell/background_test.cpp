// The threads for work that waits on the outside world: tasks run on threads of their own, a stop
// reaches tasks that are running, the destructor waits for every one of them, and the threads of
// finished tasks do not pile up.
#include "shell/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;

// Only a bound against a hang: nothing here measures time.
constexpr auto kHangBound = 60s;

// Polls `condition` until it holds; false when it still does not after kHangBound.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BackgroundThreads, TasksRunOnTheirOwnThreadsAndFinishedOnesAreReaped) {
  BackgroundThreads background;
  std::atomic<int> ran{0}, on_caller_thread{0}, stopped_tokens{0};
  std::atomic<bool> all_started{false};  // none finishes (and is reaped) before all three started
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i) {
    background.start([&](std::stop_token stop) {
      eventually([&] { return all_started.load(); });
      on_caller_thread += std::this_thread::get_id() == caller ? 1 : 0;
      stopped_tokens += stop.stop_requested() ? 1 : 0;
      ++ran;
    });
  }
  all_started = true;
  ASSERT_TRUE(eventually([&] { return background.running() == 0; }));
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(on_caller_thread, 0);
  EXPECT_EQ(stopped_tokens, 0);
  EXPECT_EQ(background.threads(), 3u);  // finished, joined at the next start

  background.start([](std::stop_token stop) { eventually([&] { return stop.stop_requested(); }); });
  EXPECT_EQ(background.threads(), 1u);
  EXPECT_EQ(background.running(), 1u);
}

TEST(BackgroundThreads, DestructionStopsRunningTasksAndJoinsThemAll) {
  std::atomic<int> started{0}, saw_stop{0}, finished{0};
  {
    BackgroundThreads background;
    for (int i = 0; i < 2; ++i) {
      background.start([&](std::stop_token stop) {
        ++started;
        if (eventually([&] { return stop.stop_requested(); })) ++saw_stop;
        // Work after the stop, so that a destructor that did not wait would be done first.
        std::this_thread::sleep_for(50ms);
        ++finished;
      });
    }
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    EXPECT_EQ(saw_stop, 0);
  }
  EXPECT_EQ(saw_stop, 2);
  EXPECT_EQ(finished, 2);
}

TEST(BackgroundThreads, AfterStopTasksStillRunWithTheirTokenStopped) {
  BackgroundThreads background;
  background.stop();
  std::atomic<int> ran_stopped{0};
  background.start([&](std::stop_token stop) { ran_stopped += stop.stop_requested() ? 1 : 0; });
  ASSERT_TRUE(eventually([&] { return background.running() == 0; }));
  EXPECT_EQ(ran_stopped, 1);
}

}  // namespace
}  // namespace kv

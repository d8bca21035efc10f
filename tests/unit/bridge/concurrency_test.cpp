// The parts that are used from several threads at once: the worker pool, page channels with the
// channel data queue, and the access check. Run under ThreadSanitizer too (scripts/test --thread),
// where a data race fails the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "bridge/channel.h"
#include "config/acl/access.h"
#include "config/context.h"
#include "shell/worker_pool.h"
#include "support/script_recorder.h"

namespace kv::bridge {
namespace {

constexpr int kThreads = 8;

// Starts `count` threads running `body(thread index)` together and joins them.
void together(int count, const std::function<void(int)>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  go = true;
  for (auto& thread : threads) thread.join();
}

TEST(Concurrency, WorkerPoolRunsEveryTaskOnceAndDrainsOnDestruction) {
  constexpr int kPerThread = 2000;
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::multiset<int> seen;
  {
    WorkerPool pool(4);
    together(kThreads, [&](int t) {
      for (int i = 0; i < kPerThread; ++i) {
        const int task = t * kPerThread + i;
        pool.submit([&, task] {
          runs.fetch_add(1);
          std::lock_guard lock(mutex);
          seen.insert(task);
        });
        // Tasks that queue more work from a worker thread.
        if (i % 500 == 0) pool.submit([&pool, &runs] { pool.submit([&runs] { runs.fetch_add(1); }); });
      }
    });
  }  // the destructor finishes what is queued before it joins
  EXPECT_EQ(runs.load(), kThreads * kPerThread + kThreads * (kPerThread / 500));
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), kThreads * kPerThread - 1);
  for (int task = 0; task < kThreads * kPerThread; task += 97) EXPECT_EQ(seen.count(task), 1u) << task;
}

using Recorder = testing::ScriptRecorder;

// Copies of one channel sending from many threads while other threads take the stored bodies
// from the queue: every index is used once, every stored body is taken once, by its owner only.
TEST(Concurrency, ChannelSendsAndDataQueueTakesFromManyThreads) {
  constexpr int kPerThread = 300;
  constexpr int kMessages = kThreads * kPerThread;
  Recorder sink;
  ChannelDataQueue queue;
  std::atomic<int> taken{0};
  std::atomic<bool> sending{true};
  {
    Channel channel(sink, queue, 9, 77);
    std::thread taker_other([&] {
      // Another webview guessing the ids gets nothing.
      while (sending.load())
        for (std::uint32_t id = 0; id < kMessages; id += 7) EXPECT_FALSE(queue.take(id, 10));
    });
    together(kThreads, [&](int t) {
      Channel copy = channel;
      for (int i = 0; i < kPerThread; ++i) {
        if (i % 3 == 0) {
          copy.send_raw(Bytes(1024 + i, static_cast<std::uint8_t>(t)));  // stored
        } else if (i % 3 == 1) {
          copy.send(Json{{"t", t}, {"i", i}});  // inline
        } else {
          copy.send(InvokeResponse::ok(Json(std::string(8200, 'x'))));  // stored
        }
        // Half the threads also take whatever is stored so far.
        if (t % 2 == 0)
          for (std::uint32_t id = 0; id < kMessages; id += 1 + static_cast<std::uint32_t>(t))
            if (queue.take(id, 9)) taken.fetch_add(1);
      }
    });
    sending = false;
    taker_other.join();
  }

  // Every stored body is still there once or was taken once.
  int left = 0;
  for (std::uint32_t id = 0; id < kMessages; ++id)
    if (queue.take(id, 9)) ++left;
  EXPECT_EQ(taken.load() + left, kThreads * (kPerThread / 3) * 2);  // two kinds of three are stored

  ASSERT_EQ(sink.scripts.size(), static_cast<std::size_t>(kMessages + 1));
  const std::regex index(R"(index: (\d+)\}\))");
  std::set<int> indexes;
  std::smatch match;
  for (std::size_t i = 0; i + 1 < sink.scripts.size(); ++i) {
    EXPECT_EQ(sink.scripts[i].first, 9u);
    ASSERT_TRUE(std::regex_search(sink.scripts[i].second, match, index))
        << sink.scripts[i].second.substr(0, 200);
    EXPECT_TRUE(indexes.insert(std::stoi(match[1])).second) << "index used twice: " << match[1];
  }
  EXPECT_EQ(indexes.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(*indexes.rbegin(), kMessages - 1);
  EXPECT_THAT(sink.scripts.back().second,
              ::testing::HasSubstr("{end: true, index: " + std::to_string(kMessages) + "}"));
}

// The dispatcher checks calls from the UI thread and from command threads alike.
TEST(Concurrency, AccessCheckGivesTheSameVerdictsUnderConcurrentCalls) {
  const AppContext context = make_app_context().value();
  const AccessControl control(context.access_table, context.denied_table);
  std::vector<std::string> keys;
  for (const auto& [key, grants] : context.access_table) keys.push_back(key);
  keys.push_back("plugin:nothing|here");
  keys.push_back("plugin:__KESTRAVO_CHANNEL__|fetch");
  const Origin local = Origin::local();
  const Origin remote = Origin::remote("https://app.kestravo.com/");

  auto verdicts = [&](int variant) {
    std::vector<bool> out;
    for (const auto& key : keys) {
      const Origin& origin = variant % 2 ? remote : local;
      out.push_back(static_cast<bool>(control.check(key, variant % 3 ? "main" : "other", "main", origin)));
    }
    return out;
  };
  std::vector<std::vector<bool>> expected;
  for (int v = 0; v < 6; ++v) expected.push_back(verdicts(v));

  std::atomic<int> mismatches{0};
  together(kThreads, [&](int t) {
    for (int round = 0; round < 20; ++round) {
      const int v = (t + round) % 6;
      if (verdicts(v) != expected[static_cast<std::size_t>(v)]) mismatches.fetch_add(1);
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  // The verdicts themselves: local "main" allowed, the rest refused; the fetch command passes.
  const auto title =
      static_cast<std::size_t>(std::find(keys.begin(), keys.end(), "plugin:window|title") - keys.begin());
  ASSERT_LT(title, keys.size());
  EXPECT_TRUE(expected[2][title]);   // local, "main"
  EXPECT_FALSE(expected[1][title]);  // remote, "main"
  EXPECT_FALSE(expected[0][title]);  // local, "other"
  EXPECT_FALSE(expected[1][keys.size() - 2]);
  EXPECT_TRUE(expected[1].back());
}

}  // namespace
}  // namespace kv::bridge

// The parts that are used from several threads at once: the worker pool, page channels with the
// channel data queue, the access check, the event registry and the resource tables. Run under ThreadSanitizer
// too (scripts/test --thread), where a data race fails the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "bridge/channel.h"
#include "bridge/events/events.h"
#include "config/acl/access.h"
#include "config/context.h"
#include "shell/resources.h"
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

// Idle means nothing queued and nothing running: a task that has been taken but not finished
// keeps the pool busy, and once the pool is idle every task's work is done.
TEST(Concurrency, WorkerPoolIsIdleOnlyWhenEveryTaskHasFinished) {
  WorkerPool pool(2);
  EXPECT_TRUE(pool.idle());
  std::atomic<int> started{0}, finished{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 2; ++i)
    pool.submit([&] {
      started.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
      finished.fetch_add(1);
    });
  EXPECT_FALSE(pool.idle());  // queued or running
  while (started.load() < 2) std::this_thread::yield();
  EXPECT_FALSE(pool.idle());  // nothing queued, both running
  release = true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pool.idle() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(pool.idle());
  EXPECT_EQ(finished.load(), 2);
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

// Pages register, emit to and remove listeners from many threads while their pages are replaced
// and the shell adds native listeners: every emission reaches exactly the listener of its own
// webview, a registration from a replaced page is refused, and nothing is left at the end.
TEST(Concurrency, EventRegistryUnderConcurrentListenEmitAndRemove) {
  constexpr int kRounds = 300;
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> delivered;  // by webview label
  Events events([&](const std::string& label, std::string script) {
    std::lock_guard lock(mutex);
    delivered[label].push_back(std::move(script));
  });
  std::atomic<int> native_calls{0};
  std::atomic<int> failures{0};
  std::mutex ids_mutex;
  std::set<EventId> all_ids;

  together(kThreads, [&](int t) {
    const std::string label = "webview-" + std::to_string(t);
    const EventTarget own{EventTarget::Kind::Webview, label};
    for (int round = 0; round < kRounds; ++round) {
      const EventId id = events.next_id();
      {
        std::lock_guard lock(ids_mutex);
        if (!all_ids.insert(id).second) failures.fetch_add(1);
      }
      if (!events.record(label, events.generation(label), "tick", own, id)) failures.fetch_add(1);
      if (!events.emit_to(own, "tick", Json(round))) failures.fetch_add(1);
      (void)events.emit("native", Json(nullptr));
      events.remove("tick", id);
      if (round % 10 == 0) {
        // A registration that ran in the page before a replacement is not recorded.
        const auto before = events.generation(label);
        events.page_replaced(label);
        if (events.record(label, before, "tick", own, events.next_id())) failures.fetch_add(1);
      }
      if (t == 0 && round % 30 == 0)
        events.listen_native("native", [&](std::string_view, const Json&) { native_calls++; });
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(native_calls.load(), 0);

  for (int t = 0; t < kThreads; ++t) {
    const auto& scripts = delivered["webview-" + std::to_string(t)];
    ASSERT_EQ(scripts.size(), static_cast<std::size_t>(kRounds)) << t;
    for (const auto& script : scripts) EXPECT_THAT(script, ::testing::HasSubstr("event: \"tick\"")) << t;
  }
  // Every listener was removed: an emission reaches no page, and each native listener once.
  delivered.clear();
  native_calls = 0;
  EXPECT_TRUE(events.emit("tick", Json(nullptr)));
  EXPECT_TRUE(events.emit("native", Json(nullptr)));
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(native_calls.load(), (kRounds + 29) / 30);
  EXPECT_FALSE(events.page_listens("tick", [](const EventTarget&) { return true; }));
}

struct Counted : Resource {
  explicit Counted(int value) : value(value) {}
  int value;
};
struct Other : Resource {};

// Commands of many webviews add, look up and close objects in their own tables, their windows'
// and the application's, while webviews and windows come and go: every lookup finds its own
// object, and every id closes exactly once even when threads race to close it.
TEST(Concurrency, ResourceTablesUnderConcurrentCommands) {
  constexpr int kRounds = 300;
  std::atomic<std::uint32_t> counter{1};
  // Distinct ids, drawn without a shared unsynchronised state (the real source is the system's).
  ResourceTables tables([&](std::span<std::uint8_t> out) {
    std::uint32_t value = counter.fetch_add(1) * 2654435761u;
    for (auto& byte : out) {
      byte = static_cast<std::uint8_t>(value);
      value >>= 8;
    }
    return true;
  });
  for (int t = 0; t < kThreads; ++t) tables.open_webview(static_cast<std::uint64_t>(t + 1));

  std::atomic<int> failures{0};
  std::mutex app_mutex;
  std::vector<ResourceId> app_ids;
  together(kThreads, [&](int t) {
    const ResourceScope scope{static_cast<std::uint64_t>(t + 1), "window-" + std::to_string(t % 2)};
    const std::uint64_t passing = 1000 + static_cast<std::uint64_t>(t);
    for (int round = 0; round < kRounds; ++round) {
      const int value = t * kRounds + round;
      auto rid = tables.add(scope, std::make_shared<Counted>(value));
      if (!rid) {
        failures.fetch_add(1);
        continue;
      }
      auto found = tables.get<Counted>(scope, *rid);
      if (!found || (*found)->value != value) failures.fetch_add(1);
      if (tables.get<Other>(scope, *rid)) failures.fetch_add(1);
      if (!tables.close(scope, *rid) || tables.close(scope, *rid)) failures.fetch_add(1);

      // The window's table is shared by half the threads; the application's by all.
      auto in_window = tables.window(scope.window_label)->add(std::make_shared<Counted>(value));
      if (!in_window || !tables.get<Counted>(scope, *in_window) || !tables.close(scope, *in_window))
        failures.fetch_add(1);
      if (auto in_app = tables.app().add(std::make_shared<Counted>(value))) {
        std::lock_guard lock(app_mutex);
        app_ids.push_back(*in_app);
      } else {
        failures.fetch_add(1);
      }

      // A webview that lives for one round, and a window every thread fills while it goes away.
      tables.open_webview(passing);
      (void)tables.add({passing, ""}, std::make_shared<Other>());
      tables.drop_webview(passing);
      if (tables.add({passing, ""}, std::make_shared<Other>())) failures.fetch_add(1);
      (void)tables.window("closing")->add(std::make_shared<Other>());
      (void)tables.close({passing, "closing"}, static_cast<ResourceId>(value));
      if (round % 10 == 0) tables.drop_window("closing");
    }
  });
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(app_ids.size(), static_cast<std::size_t>(kThreads * kRounds));

  // Every thread tries to close every application id; each closes once in total.
  std::atomic<int> closed{0};
  together(kThreads, [&](int t) {
    const ResourceScope scope{static_cast<std::uint64_t>(t + 1), ""};
    for (const ResourceId rid : app_ids)
      if (tables.close(scope, rid)) closed.fetch_add(1);
  });
  EXPECT_EQ(closed.load(), kThreads * kRounds);
  EXPECT_EQ(tables.app().size(), 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(tables.webview(static_cast<std::uint64_t>(t + 1))->size(), 0u);
}

}  // namespace
}  // namespace kv::bridge

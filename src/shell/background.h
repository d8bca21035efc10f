// Threads for work that waits on the outside world (network transfers), so that it never holds one
// of the few command workers. Each task gets a thread of its own and a stop token; stopping asks
// every task to end and joining waits for them.
//
//   shell.background().start([](std::stop_token stop) { ... poll stop while waiting ... });
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kv {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads();  // stops, then joins
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  using Task = std::function<void(std::stop_token)>;
  // Runs `task` on a new thread. After stop() the task still runs, with its token already stopped,
  // so that whatever it answers is answered. Threads of finished tasks are joined here.
  void start(Task task);
  // Asks every running and later task to stop; does not wait.
  void stop();
  // Tasks running now (for tests that must know that nothing is still on its way).
  std::size_t running();
  // Threads held, running or finished and not yet joined (for tests of the reaping in start()).
  std::size_t threads();

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  void reap_locked();

  std::mutex mutex_;
  std::stop_source stop_;
  std::list<Entry> entries_;
};

}  // namespace kv

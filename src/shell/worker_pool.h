// Fixed pool of worker threads on which commands run. The threads start with the first task: a
// program whose pages call no command has none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads = 0);  // 0: one per core, at least 2
  ~WorkerPool();                                 // finishes queued tasks, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // No task queued or running: everything submitted so far has finished (for tests that must
  // know that no command is still on its way).
  bool idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::size_t size_;
  std::vector<std::thread> threads_;
};

}  // namespace kv

#include "shell/worker_pool.h"

#include <algorithm>

namespace kv {

WorkerPool::WorkerPool(std::size_t threads)
    : size_(threads == 0 ? std::max(2u, std::thread::hardware_concurrency()) : threads) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // Threads start only under the lock and never once the pool is stopping: the list stands still.
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (threads_.empty() && !stopping_) {
      threads_.reserve(size_);
      for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
    }
  }
  ready_.notify_one();
}

bool WorkerPool::idle() {
  std::lock_guard lock(mutex_);
  return tasks_.empty() && running_ == 0;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before it counts as finished
    lock.lock();
    --running_;
  }
}

}  // namespace kv

/*
 * Runs each task on its own thread, tracked by a list entry that the thread marks done under the
 * mutex. Each start() first joins the marked threads. The destructor requests a stop and joins the
 * rest.
 */
#include "shell/background.h"

namespace kv {

BackgroundThreads::~BackgroundThreads() {
  stop();
  std::list<Entry> entries;
  {
    // Joining under the lock would deadlock, as a finishing thread needs it to set done.
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  for (auto& entry : entries) entry.thread.join();
}

void BackgroundThreads::start(Task task) {
  std::lock_guard lock(mutex_);
  reap_locked();
  // The thread keeps this entry's address, which a list leaves valid as others come and go.
  auto& entry = entries_.emplace_back();
  entry.thread = std::thread([this, &entry, task = std::move(task), token = stop_.get_token()]() mutable {
    task(token);
    task = nullptr;  // what the task holds goes before it counts as finished
    std::lock_guard done(mutex_);
    entry.done = true;
  });
}

void BackgroundThreads::stop() {
  stop_.request_stop();
}

std::size_t BackgroundThreads::running() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& entry : entries_) count += entry.done ? 0 : 1;
  return count;
}

std::size_t BackgroundThreads::threads() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void BackgroundThreads::reap_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = entries_.erase(it);
  }
}

}  // namespace kv

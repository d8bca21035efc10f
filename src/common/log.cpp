/*
 * Writes records to standard error when their level is within a threshold taken from the
 * environment. The levels compare as numbers, Error 0 and Debug 1, so a threshold of -1 silences
 * both and Debug lets both through.
 */
#include "common/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kv::log {

namespace {

// Read once: the level cannot change while the program runs.
int threshold() {
  static const int value = [] {
    const char* setting = std::getenv("KESTRAVO_LOG");
    if (!setting) return -1;
    const std::string_view text(setting);
    if (text == "debug") return static_cast<int>(Level::Debug);
    if (text == "error") return static_cast<int>(Level::Error);
    return -1;
  }();
  return value;
}

}  // namespace

bool enabled(Level level) {
  return static_cast<int>(level) <= threshold();
}

void write(Level level, std::string_view text) {
  if (!enabled(level)) return;
  static std::mutex mutex;
  // Keeps records from different threads from mixing.
  const std::lock_guard lock(mutex);
  // The explicit length is needed because a string_view need not end in a null.
  std::fprintf(stderr, "[kestravo %s] %.*s\n", level == Level::Debug ? "debug" : "error",
               static_cast<int>(text.size()), text.data());
}

void startup_step(std::string_view step) {
  if (!enabled(Level::Debug)) return;
  const auto now =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch());
  char at[32];
  std::snprintf(at, sizeof at, " at %.3f ms", now.count());
  write(Level::Debug, "start-up: " + std::string(step) + at);
}

}  // namespace kv::log

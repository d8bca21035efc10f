#include "common/log.h"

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
  const std::lock_guard lock(mutex);
  std::fprintf(stderr, "[kestravo %s] %.*s\n", level == Level::Debug ? "debug" : "error",
               static_cast<int>(text.size()), text.data());
}

}  // namespace kv::log

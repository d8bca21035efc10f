// Diagnostic records. Off by default; KESTRAVO_LOG=debug writes debug and error records to standard
// error, KESTRAVO_LOG=error only the error records. Records never carry secrets or header values.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kv::log {

enum class Level { Error, Debug };

bool enabled(Level level);
void write(Level level, std::string_view text);

// The text is only built when the level is on, so large values cost nothing by default.
template <typename MakeText>
void debug(MakeText&& make) {
  if (enabled(Level::Debug)) write(Level::Debug, std::forward<MakeText>(make)());
}
template <typename MakeText>
void error(MakeText&& make) {
  if (enabled(Level::Error)) write(Level::Error, std::forward<MakeText>(make)());
}

// One step of the start-up path, as a debug record "start-up: <step> at <ms> ms" with the time of
// the monotonic clock, which a benchmark sets against the moment it started the process
// (bench/startup_memory.py --timeline). Nothing but a test of the level when debug records are off.
void startup_step(std::string_view step);

}  // namespace kv::log

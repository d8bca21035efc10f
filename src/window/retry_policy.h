// When the shell tries a failed top-level navigation again by itself.
#pragma once

#include <chrono>

#include "platform/platform.h"

namespace kv {

// The wait before automatic retry number `attempt` (0 for the first): 2 s, doubling each time,
// at most 60 s.
std::chrono::seconds retry_delay(unsigned attempt);

// A certificate problem is never retried around: only the user's "Try again" loads again, with
// every check in place. Everything else is retried.
bool retried_automatically(platform::LoadFailure::Reason reason);

}  // namespace kv

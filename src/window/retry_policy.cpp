#include "window/retry_policy.h"

#include <algorithm>

namespace kv {

namespace {
constexpr std::chrono::seconds kFirstDelay{2};
constexpr std::chrono::seconds kLongestDelay{60};
}  // namespace

std::chrono::seconds retry_delay(unsigned attempt) {
  // 2 s * 2^attempt passes the cap at attempt 5; stop doubling before the shift could overflow.
  if (attempt >= 5) return kLongestDelay;
  return std::min(kLongestDelay, kFirstDelay * (1 << attempt));
}

bool retried_automatically(platform::LoadFailure::Reason reason) {
  return reason != platform::LoadFailure::Reason::Certificate;
}

}  // namespace kv

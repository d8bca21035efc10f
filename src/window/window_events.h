// The window events that pages receive: the name and payload of each native occurrence, sizes
// and positions in physical pixels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"
#include "shell/command.h"

namespace kv {

struct PageWindowEvent {
  std::string name;  // "kestravo://resize", ...
  Json payload;
};

// "kestravo://" followed by the suffix.
std::string window_event_name(std::string_view suffix);
inline constexpr std::string_view kCloseRequestedSuffix = "close-requested";

// The events of one occurrence, in emission order: a scale change is followed by a resize to the
// new inner size. A drag whose paths are not all UTF-8 fails ("path contains invalid UTF-8
// characters"): that event is not sent.
std::vector<Result<PageWindowEvent>> page_window_events(const platform::WindowEvent& event);

}  // namespace kv

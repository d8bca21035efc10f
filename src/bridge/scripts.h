// The page scripts that the bridge injects into every page, in their order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kv::bridge {

// The embedded sources (src/bridge/js), names already substituted; generated at build time.
namespace js {
extern const std::string_view init_js;
extern const std::string_view transport_js;
extern const std::string_view metadata_js;
extern const std::string_view pattern_js;
extern const std::string_view ipc_js;
extern const std::string_view core_js;
extern const std::string_view relay_js;
extern const std::string_view event_dispatch_js;
extern const std::string_view event_internals_js;
extern const std::string_view drag_region_js;
extern const std::string_view path_js;
}  // namespace js

// What differs per run or per webview.
struct PageScriptValues {
  std::string invoke_key;
  std::string window_label;
  std::string webview_label;
  std::string pattern = "brownfield";
  bool freeze_prototype = false;
  std::vector<std::string> module_scripts;  // modules, then services
};

// In injection order: marker and bridge object, transport, metadata, the combined script (prototype
// freeze, pattern, ipc, core, event dispatch), the event internals, then the module and service
// scripts, and last the relay of posted messages, in the bridge's own script world. All for the
// main frame only: sub-frames, possibly of other origins, get neither the key nor the transport nor
// the relay.
std::vector<platform::DocumentScript> page_scripts(const PageScriptValues& values);

// Replaces every "@@name@@" by its value; a placeholder without a value stays as it is.
std::string substitute(std::string_view text,
                       const std::vector<std::pair<std::string_view, std::string>>& values);

}  // namespace kv::bridge

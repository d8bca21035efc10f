/*
 * Builds the ordered list of scripts for a page from the embedded sources, with substitute filling
 * in the values of the run. Those values pass through json_string first, since they land inside
 * script source and must be valid literals there.
 */
#include "bridge/scripts.h"

#include "bridge/json_text.h"
#include "config/names.h"

namespace kv::bridge {

std::string substitute(std::string_view text,
                       const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find("@@", pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find("@@", open + 2);
    if (close == std::string_view::npos) break;
    const auto name = text.substr(open + 2, close - open - 2);
    out.append(text.substr(pos, open - pos));
    bool replaced = false;
    for (const auto& [key, value] : values) {
      if (key == name) {
        // The value goes straight to the output and is not scanned again, so an "@@" inside it is
        // never expanded.
        out.append(value);
        replaced = true;
        break;
      }
    }
    if (replaced) {
      pos = close + 2;
    } else {
      // Only the opening marks are passed over, since the closing ones may open the next
      // placeholder: with only b known, "@@a@@b@@" becomes "@@a" and the value of b.
      out.append("@@");
      pos = open + 2;
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<platform::DocumentScript> page_scripts(const PageScriptValues& values) {
  std::vector<platform::DocumentScript> scripts;
  scripts.push_back({std::string(js::init_js), true});
  scripts.push_back({substitute(js::transport_js, {{"invoke_key", json_string(values.invoke_key)}}), true});
  scripts.push_back({substitute(js::metadata_js, {{"window_label", json_string(values.window_label)},
                                                  {"webview_label", json_string(values.webview_label)}}),
                     true});

  std::string combined;
  // Must stay first in the combined script, so that the prototype is frozen before the parts after
  // it run.
  if (values.freeze_prototype) combined += "Object.freeze(Object.prototype);\n";
  combined += substitute(js::pattern_js, {{"pattern", json_string(values.pattern)}});
  combined += js::ipc_js;
  combined += js::core_js;
  combined += js::event_dispatch_js;
  scripts.push_back({std::move(combined), true});

  scripts.push_back({std::string(js::event_internals_js), true});
  for (const auto& script : values.module_scripts) scripts.push_back({script, true});
  scripts.push_back({std::string(js::relay_js), true, kBridgeWorld});
  return scripts;
}

}  // namespace kv::bridge

// The webviews as the shell's runtime sees them: which labels a live webview carries, and the
// configured windows to create once the loop runs. The window table implements it; the bridge
// reaches webviews only through it.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/platform.h"

namespace kv {

struct WebviewOwner {
  std::string window_label;
  std::string webview_label;
};

class Webviews {
 public:
  virtual ~Webviews() = default;
  // The labels of a live webview; nothing once it is gone. UI thread.
  virtual std::optional<WebviewOwner> owner(platform::WebviewId webview) const = 0;
  // The live webview with this label, if any. UI thread.
  virtual std::optional<platform::WebviewId> labelled(const std::string& webview_label) const = 0;
  // Creates every window whose entry has `create` set, in configuration order. UI thread.
  virtual Result<void> create_configured() = 0;
};

}  // namespace kv

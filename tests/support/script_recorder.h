// A script sink that keeps what it is handed, from any thread, for tests of channels and delivery.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/channel.h"

namespace kv::testing {

class ScriptRecorder : public bridge::ScriptSink {
 public:
  void evaluate(platform::WebviewId webview, std::string script) override {
    std::lock_guard lock(mutex);
    scripts.emplace_back(webview, std::move(script));
  }
  std::mutex mutex;
  std::vector<std::pair<platform::WebviewId, std::string>> scripts;
};

}  // namespace kv::testing

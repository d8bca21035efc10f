// What a webview shows when its top-level navigation fails, and how it gets back: the shell's
// failed-load page stands in for the failed URL (so it has that URL's origin and no grants), and
// the navigation is tried again when the network returns and otherwise after a growing delay.
// A successful load replaces the page and ends the retries.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kv {

class LoadRecovery {
 public:
  explicit LoadRecovery(platform::Platform& platform);
  ~LoadRecovery();
  LoadRecovery(const LoadRecovery&) = delete;
  LoadRecovery& operator=(const LoadRecovery&) = delete;

  // Hooks the webview's failure and page-load reports (keeping the page-load handler already
  // set). `start_url` is the webview's start page: a 5xx answer counts as a failure only there.
  void attach(platform::WebviewOptions& options, std::string start_url);

 private:
  struct Failed {
    platform::LoadFailure failure;
    unsigned attempts = 0;         // automatic retries scheduled since the last successful load
    std::uint64_t generation = 0;  // of the retry that may still run
  };
  struct State {
    std::string start_url;
    bool current_load_failed = false;
    std::optional<Failed> failed;  // set while the failed-load page stands
  };

  void on_failure(platform::WebviewId webview, const platform::LoadFailure& failure);
  void on_page_load(platform::WebviewId webview, const platform::PageLoad& load);
  void retry(platform::WebviewId webview, std::uint64_t generation);
  void on_network_available();

  platform::Platform& platform_;
  std::map<platform::WebviewId, State> webviews_;
  std::uint64_t next_generation_ = 1;
  // Closures handed to the platform hold this weakly: they may outlive the object.
  std::shared_ptr<LoadRecovery*> self_;
};

}  // namespace kv

#include "window/load_recovery.h"

#include "window/failed_load_page.h"
#include "window/retry_policy.h"

namespace kv {

namespace {

// The start page as the engine reports it may differ in spelling (a trailing "/" added).
bool same_page(const std::string& a, const std::string& b) {
  auto trimmed = [](std::string_view s) { return s.ends_with('/') ? s.substr(0, s.size() - 1) : s; };
  return trimmed(a) == trimmed(b);
}

}  // namespace

LoadRecovery::LoadRecovery(platform::Platform& platform)
    : platform_(platform), self_(std::make_shared<LoadRecovery*>(this)) {}

LoadRecovery::~LoadRecovery() {
  *self_ = nullptr;
}

void LoadRecovery::attach(platform::WebviewOptions& options, std::string start_url) {
  if (webviews_.empty()) {
    platform_.watch_network([weak = std::weak_ptr(self_)] {
      if (auto self = weak.lock(); self && *self) (*self)->on_network_available();
    });
  }
  auto previous = std::move(options.on_page_load);
  options.on_page_load = [this, previous](platform::WebviewId id, const platform::PageLoad& load) {
    on_page_load(id, load);
    if (previous) previous(id, load);
  };
  options.on_load_failed = [this, start_url = std::move(start_url)](platform::WebviewId id,
                                                                    const platform::LoadFailure& failure) {
    webviews_[id].start_url = start_url;
    on_failure(id, failure);
  };
}

void LoadRecovery::on_page_load(platform::WebviewId webview, const platform::PageLoad& load) {
  auto& state = webviews_[webview];
  if (load.stage == platform::PageLoad::Stage::Started) {
    state.current_load_failed = false;
    // Whatever loads now (a retry, "Try again", another page) supersedes the pending retry; a
    // failure schedules the next one.
    if (state.failed) state.failed->generation = next_generation_++;
  } else if (!state.current_load_failed) {
    // A page that loaded replaces the failed-load page; a retry still pending finds nothing to do.
    state.failed.reset();
  }
}

void LoadRecovery::on_failure(platform::WebviewId webview, const platform::LoadFailure& failure) {
  auto& state = webviews_[webview];
  // A 5xx page of any other page is the site's own answer and stays.
  if (failure.reason == platform::LoadFailure::Reason::ServerError &&
      !same_page(failure.url, state.start_url))
    return;
  state.current_load_failed = true;
  const unsigned attempts = state.failed ? state.failed->attempts : 0;
  state.failed = Failed{failure, attempts, next_generation_++};

  const std::string html = render_failed_load_page(failure, page_language(platform_.ui_languages()));
  // After the failed load has finished: the page is a load of its own.
  platform_.post([weak = std::weak_ptr(self_), webview, html, url = failure.url] {
    if (auto self = weak.lock(); self && *self && (*self)->webviews_.contains(webview))
      (*self)->platform_.show_failed_load(webview, html, url);
  });

  if (!retried_automatically(failure.reason)) return;
  const auto delay = retry_delay(state.failed->attempts++);
  platform_.post_delayed(delay,
                         [weak = std::weak_ptr(self_), webview, generation = state.failed->generation] {
                           if (auto self = weak.lock(); self && *self) (*self)->retry(webview, generation);
                         });
}

void LoadRecovery::retry(platform::WebviewId webview, std::uint64_t generation) {
  auto it = webviews_.find(webview);
  if (it == webviews_.end() || !it->second.failed || it->second.failed->generation != generation) return;
  platform_.navigate(webview, it->second.failed->failure.url);
}

void LoadRecovery::on_network_available() {
  for (auto& [webview, state] : webviews_) {
    if (!state.failed || !retried_automatically(state.failed->failure.reason)) continue;
    state.failed->generation = next_generation_++;  // the pending timed retry is superseded
    platform_.navigate(webview, state.failed->failure.url);
  }
}

}  // namespace kv

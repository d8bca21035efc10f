// Sessions for the updater's end-to-end tests: the update endpoint on a loopback HTTPS peer trusted
// through the test CA, a test public key in the updater's settings, and a blank page served on the
// local origin for every path.
#pragma once

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "updater/service.h"
#include "window/window_manager.h"

namespace kv::e2e {

inline constexpr const char* kBlankUpdaterPage =
    "<!doctype html><html><head><title>Local</title></head><body></body></html>";

// `pubkey` replaces the build's key for this session only; the shipped program has no such path.
inline SessionOptions updater_session(const std::filesystem::path& root, std::string url,
                                      std::string update_origin, std::string pubkey,
                                      std::filesystem::path ca_file) {
  auto options = session_options(root, std::move(url));
  options.adjust_context = [update_origin, pubkey](AppContext& context) {
    auto& section = context.config.plugins["updater"];
    section["endpoints"] =
        Json::array({update_origin + "/api/v1/desktop-update/{{target}}/{{current_version}}"});
    section["pubkey"] = pubkey;
  };
  options.adjust_builder = [ca_file](Builder& builder) {
    for (const auto& service : builder.services())
      if (auto* updater = dynamic_cast<updater::UpdaterService*>(service.get()))
        updater->trust_only_for_tests(ca_file);
  };
  options.on_built = [](Shell& shell) {
    shell.windows().set_asset_handler(
        [](platform::WebviewId, platform::SchemeRequest, platform::SchemeResponder respond) {
          platform::SchemeResponse response;
          response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
          const std::string_view page = kBlankUpdaterPage;
          response.body.assign(page.begin(), page.end());
          respond(std::move(response));
        });
  };
  return options;
}

}  // namespace kv::e2e

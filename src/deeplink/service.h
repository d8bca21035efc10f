// The "deep-link" service: a link of the app's own scheme given as the only argument becomes the
// current link, which pages read with get_current.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/service.h"

namespace kv::deeplink {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

struct LinkProtocol {
  std::vector<std::string> schemes;
};

// The "desktop" member: one protocol object or a list of them.
Result<std::vector<LinkProtocol>> read_desktop_protocols(const Json& section);

class DeepLinkService : public Service {
 public:
  std::string_view name() const override { return "deep-link"; }
  Result<void> initialize(const Json& settings, ServiceContext& context) override;
  bool invoke(CommandRequest& request, Responder respond) override;

  // Copy of the current link: null, or an array with the link.
  Json current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace kv::deeplink

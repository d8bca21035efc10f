// The bridge's channel module: hands stored channel data to the page that fetches it.
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/modules/modules.h"
#include "bridge/request.h"
#include "config/names.h"
#include "shell/shell.h"

namespace kv::bridge {

namespace {

constexpr std::string_view kChannelModule = key_module(kChannelFetchCommand);
constexpr std::string_view kFetch = key_command(kChannelFetchCommand);

class ChannelModule : public Module {
 public:
  explicit ChannelModule(Bridge& bridge) : bridge_(bridge) {}

  std::string_view name() const override { return kChannelModule; }

  bool invoke(CommandRequest& request, Responder respond) override {
    if (request.command != kFetch) return false;
    // The queue of the bridge that carried the call: in tests several bridges may live side by side.
    Bridge& bridge = request.bridge ? *request.bridge : bridge_;
    const auto* header = find_header(request.headers, kChannelIdHeader);
    const auto id = header && is_header_text(*header) ? parse_u32(*header) : std::nullopt;
    if (!id) {
      respond(InvokeResponse::error("missing channel id header"));
      return true;
    }
    auto body = bridge.data().take(*id, request.webview, request.page_load);
    if (!body) {
      respond(InvokeResponse::error("data not found"));
      return true;
    }
    respond(std::move(*body));
    return true;
  }

 private:
  Bridge& bridge_;
};

}  // namespace

Bridge* find_bridge(const Shell& shell) {
  return &shell.bridge();
}

std::unique_ptr<Module> make_channel_module(Bridge& bridge) {
  return std::make_unique<ChannelModule>(bridge);
}

}  // namespace kv::bridge

// The bridge's channel module: hands stored channel data to the page that fetches it.
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/modules/modules.h"
#include "bridge/names.h"
#include "bridge/request.h"
#include "shell/shell.h"
#include "window/window_manager.h"

namespace kv::bridge {

namespace {

// "plugin:<module>|fetch": the module's name is the part between the prefix and the bar.
constexpr std::string_view kFetchKey = kChannelFetchCommand;
constexpr std::string_view kModuleName =
    kFetchKey.substr(kFetchKey.find(':') + 1, kFetchKey.find('|') - kFetchKey.find(':') - 1);
constexpr std::string_view kFetch = kFetchKey.substr(kFetchKey.find('|') + 1);

class ChannelModule : public Module {
 public:
  explicit ChannelModule(std::unique_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

  std::string_view name() const override { return kModuleName; }
  Bridge& bridge() { return *bridge_; }

  bool invoke(CommandRequest& request, Responder respond) override {
    if (request.command != kFetch) return false;
    // The queue of the bridge that carried the call: in tests several bridges may live side by side.
    Bridge& bridge = request.bridge ? *request.bridge : *bridge_;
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
  std::unique_ptr<Bridge> bridge_;
};

}  // namespace

Bridge* find_bridge(const Shell& shell) {
  auto* module = dynamic_cast<ChannelModule*>(shell.find_handler(kModuleName));
  return module ? &module->bridge() : nullptr;
}

Result<std::unique_ptr<Module>> make_channel_module(Shell& shell) {
  auto bridge = Bridge::create(shell);
  if (!bridge) return fail(bridge.error());
  (*bridge)->install();
  return std::unique_ptr<Module>(std::make_unique<ChannelModule>(std::move(*bridge)));
}

}  // namespace kv::bridge

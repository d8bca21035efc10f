// The app module: facts about the application that the page may ask for.
#include <string_view>

#include "bridge/modules/modules.h"
#include "config/names.h"
#include "kestravo/build_config.h"
#include "shell/shell.h"

namespace kv::bridge {

namespace {

class AppModule : public Module {
 public:
  explicit AppModule(const AppContext& context) : context_(context) {}

  std::string_view name() const override { return "app"; }

  bool invoke(CommandRequest& request, Responder respond) override {
    const auto& command = request.command;
    if (command == "version") {
      respond(InvokeResponse::ok(context_.package.version.to_string()));
    } else if (command == "name") {
      respond(InvokeResponse::ok(context_.config.product_name.value_or(context_.package.name)));
    } else if (command == "identifier") {
      respond(InvokeResponse::ok(context_.config.identifier));
    } else if (command == "bundle_type") {
      // The package kind recorded when the program was packaged; none recorded is null.
      const auto& kind = context_.config.bundle.type;
      respond(InvokeResponse::ok(kind ? Json(*kind) : Json(nullptr)));
    } else if (command == key_command(kPlatformVersionCommand)) {
      // The shell platform's own version, a constant of the build.
      respond(InvokeResponse::ok(std::string(build::kVersion)));
    } else {
      return false;
    }
    return true;
  }

 private:
  const AppContext& context_;
};

}  // namespace

std::unique_ptr<Module> make_app_module(Shell& shell) {
  return std::make_unique<AppModule>(shell.context());
}

}  // namespace kv::bridge

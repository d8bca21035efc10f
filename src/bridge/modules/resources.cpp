// The resources module: the page closes what it holds in the resource tables.
#include "bridge/args.h"
#include "bridge/modules/modules.h"
#include "shell/shell.h"

namespace kv::bridge {

namespace {

class ResourcesModule : public Module {
 public:
  // The tables belong to the shell and must outlive the module.
  explicit ResourcesModule(ResourceTables& tables) : tables_(tables) {}

  std::string_view name() const override { return "resources"; }

  bool invoke(CommandRequest& request, Responder respond) override {
    // Any other command is declined with `respond` untouched.
    if (request.command != "close") return false;
    auto rid = arg<ResourceId>(request, "rid");
    if (!rid) {
      respond(InvokeResponse::error(rid.error()));
      return true;
    }
    // The owner is taken from the request's own fields and not from its arguments, so the page
    // supplies only the `rid`. A failed close is answered with its error.
    auto closed = tables_.close({request.webview, request.window_label}, *rid);
    respond(closed ? InvokeResponse::ok(nullptr) : InvokeResponse::error(closed.error()));
    return true;
  }

 private:
  ResourceTables& tables_;
};

}  // namespace

std::unique_ptr<Module> make_resources_module(Shell& shell) {
  return std::make_unique<ResourcesModule>(shell.resources());
}

}  // namespace kv::bridge

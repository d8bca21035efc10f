/*
 * Assembles a Shell from a platform, a context and the registered services. The bridge is made
 * first because both the window table and the modules are built on it; webview callbacks then lead
 * page requests, messages and committed navigations back into that bridge. Each part is handed to
 * the shell as it becomes ready, and services are initialised last, against a fully wired shell.
 * An error at any stage ends the build and discards the partly built shell.
 */
#include "app/builder.h"

#include "bridge/bridge.h"
#include "bridge/modules/modules.h"
#include "config/names.h"
#include "window/window_manager.h"

namespace kv {

namespace {

// Every webview carries the bridge: its page scripts, the IPC scheme and the posted-message handler.
WebviewSetup bridge_setup(bridge::Bridge& bridge) {
  WebviewSetup setup;
  // The callbacks hold the bridge by reference and do not keep it alive, so it must outlive every
  // webview that can still call them.
  setup.document_scripts = [&bridge](const WindowEntry& entry, const std::string& webview_label) {
    return bridge.page_scripts(entry.label, webview_label);
  };
  setup.schemes.emplace_back(bridge::kIpcScheme,
                             [&bridge](platform::WebviewId webview, platform::SchemeRequest request,
                                       platform::SchemeResponder respond) {
                               bridge.handle_scheme_request(webview, std::move(request), std::move(respond));
                             });
  setup.on_message = [&bridge](platform::WebviewId webview, std::string message, std::string page_url) {
    bridge.handle_message(webview, std::move(message), std::move(page_url));
  };
  setup.message_world = bridge::kBridgeWorld;
  // A committed navigation ends what the bridge held for the page before it.
  setup.on_page_load = [&bridge](platform::WebviewId webview, const platform::PageLoad& load) {
    if (load.stage == platform::PageLoad::Stage::Committed) bridge.page_committed(webview, load.url);
  };
  return setup;
}

}  // namespace

Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Result<std::unique_ptr<Shell>> Builder::build(platform::Platform& platform, AppContext context,
                                              std::vector<std::string> args) {
  // The context is moved into the shell here; later steps must read it through shell->context().
  auto shell = std::make_unique<Shell>(platform, std::move(context), std::move(args));
  auto bridge = bridge::Bridge::create(*shell);
  if (!bridge) return fail(bridge.error());
  std::shared_ptr<bridge::Bridge> shared_bridge = std::move(*bridge);
  // The window table comes first: the event module installs its window hooks when it is made.
  auto windows = std::make_shared<WindowManager>(platform, shell->context(), bridge_setup(*shared_bridge));
  // The plain pointer has to be taken before the move below empties windows. It stays valid
  // because moving a shared_ptr leaves the manager where it is.
  shell->webviews_ = windows.get();
  windows->set_resources(&shell->resources());
  shell->window_manager_ = std::move(windows);
  auto modules = make_builtin_modules(*shell, *shared_bridge);
  if (!modules) return fail(modules.error());
  shell->modules_ = std::move(*modules);
  // The builder gives up its services at this point, so another build() on it would start with
  // none.
  shell->services_ = std::move(services_);
  shell->bridge_ = std::move(shared_bridge);

  // The emit callback outlives this function's local unique_ptr, so it captures the Shell's
  // address, which does not change when ownership passes to the caller.
  Shell* raw = shell.get();
  ServiceContext service_context{
      raw->context(), raw->args(),
      [raw](std::string_view event, const Json& payload) { raw->emit(event, payload); }};
  for (const auto& service : shell->services_) {
    const auto& plugins = shell->context().config.plugins;
    auto section = plugins.find(std::string(service->name()));
    // A service without a section under its name still gets initialised, with null settings, and
    // has to cope with that itself.
    const Json settings = section == plugins.end() ? Json(nullptr) : section->second;
    if (auto initialized = service->initialize(settings, service_context); !initialized)
      return fail("failed to initialise service `" + std::string(service->name()) +
                  "`: " + initialized.error());
  }
  return shell;
}

}  // namespace kv

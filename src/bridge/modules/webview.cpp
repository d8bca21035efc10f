// The webview module: the application's webviews and where each sits in its window.
#include "bridge/args.h"
#include "bridge/modules/modules.h"
#include "bridge/modules/support.h"
#include "window/window_manager.h"

namespace kv::bridge {

namespace {

constexpr const char* kWebviewNotFound = "webview not found";

class WebviewModule : public Module {
 public:
  explicit WebviewModule(Shell& shell) : shell_(shell) {}

  std::string_view name() const override { return "webview"; }

  bool invoke(CommandRequest& request, Responder respond) override {
    // Copied because the work posted to the UI thread runs after this call may have returned, when
    // the request can no longer be relied on.
    const std::string command = request.command;
    if (command == "get_all_webviews") {
      // The posted work captures `this`, so the module must still exist when it runs.
      answer_on_ui(shell_, std::move(respond), [this] {
        Json all = Json::array();
        // Windows without a webview are left out, so the list can be shorter than the window list,
        // or empty.
        for (const auto& [id, record] : shell_.windows().windows())
          if (record.webview)
            all.push_back(Json{{"window_label", record.label}, {"label", record.webview_label}});
        return InvokeResponse::ok(all);
      });
      return true;
    }
    // Unknown names are declined before the label is read, so they never get an argument error.
    if (command != "webview_position" && command != "webview_size") return false;
    auto label = optional_arg<std::string>(request, "label");
    if (!label) return respond(InvokeResponse::error(label.error())), true;
    // With a label the search compares webview labels; without one it looks for the webview that
    // sent the request. The lookup happens on the UI thread, so a webview closed in the meantime
    // is answered as not found.
    answer_on_ui(shell_, std::move(respond), [this, command, label = *label, caller = request.webview] {
      std::optional<platform::WebviewId> webview;
      for (const auto& [id, record] : shell_.windows().windows())
        if (record.webview && (label ? record.webview_label == *label : *record.webview == caller))
          webview = record.webview;
      if (!webview) return InvokeResponse::error(kWebviewNotFound);
      const auto bounds = shell_.platform().webview_bounds(*webview);
      return InvokeResponse::ok(command == "webview_size" ? size_json(bounds.size)
                                                          : position_json(bounds.position));
    });
    return true;
  }

 private:
  Shell& shell_;
};

}  // namespace

std::unique_ptr<Module> make_webview_module(Shell& shell) {
  return std::make_unique<WebviewModule>(shell);
}

}  // namespace kv::bridge

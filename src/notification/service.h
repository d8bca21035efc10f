// The "notification" service: the page's Notification interface (a page script) and the commands
// behind it; notifications go to the desktop's notification server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shell/service.h"

namespace kv::notification {

namespace js {
extern const std::string_view notification_js;  // embedded at build time
}

// The options that take effect; every other member is only checked for its type.
struct NotificationOptions {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> sound;
  std::optional<std::string> icon;
};

// Reads the whole options object. A value of the wrong type fails with the decoder's reason
// ("invalid type: ..., expected ..."); null counts as absent.
Result<NotificationOptions> read_notification_options(const Json& value);

// What the desktop shows: the title falls back to the product name, then to nothing.
platform::Notification desktop_notification(const NotificationOptions& options,
                                            const std::optional<std::string>& product_name);

// The toast form (Windows): the toast document for the system's major version, and the ID that
// the toast goes out under, the configured identifier or, for a program in a build tree's output
// folder (`program_folder`), the fallback ID.
struct ToastForm {
  std::string xml;
  std::string app_user_model_id;
};
ToastForm toast_form(const NotificationOptions& options, const std::optional<std::string>& product_name,
                     std::string_view identifier, std::string_view program_folder, unsigned os_major_version);

class NotificationService : public Service {
 public:
  std::string_view name() const override { return "notification"; }
  std::optional<std::string> page_script() const override;
  Result<void> initialize(const Json& settings, ServiceContext& context) override;
  bool invoke(CommandRequest& request, Responder respond) override;

 private:
  std::optional<std::string> product_name_;
  std::string identifier_;
};

}  // namespace kv::notification

// The "notification" service: desktop notifications for the page's Notification interface.
#pragma once

#include "shell/service.h"

namespace kv::notification {

class NotificationService : public Service {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> initialize(const Json&, ServiceContext&) override { return {}; }
  // No commands and no page script in this build: every call is answered as unknown.
  bool invoke(CommandRequest&, Responder) override { return false; }
};

}  // namespace kv::notification

// The composition of a shell: the services in registration order, the bridge, the built-in
// modules and the window table, wired together.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/context.h"
#include "platform/platform.h"
#include "shell/service.h"
#include "shell/shell.h"

namespace kv {

class Builder {
 public:
  Builder& service(std::unique_ptr<Service> service);
  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }

  // Creates the bridge (its invoke key), registers the built-in modules, gives the window table
  // the bridge's webview setup, and initialises every service in registration order with its
  // settings section; the first failure fails the build.
  Result<std::unique_ptr<Shell>> build(platform::Platform& platform, AppContext context,
                                       std::vector<std::string> args);

 private:
  std::vector<std::unique_ptr<Service>> services_;
};

}  // namespace kv

// A native service: a named command handler with an optional page script and an initialisation
// hook that receives the service's settings section (JSON null when absent).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "shell/command.h"

namespace kv {

struct AppContext;

struct ServiceContext {
  const AppContext& app;
  const std::vector<std::string>& args;  // the process's arguments, program path first
  // Emits an event to every listener; no page exists yet during initialisation.
  std::function<void(std::string_view event, const Json& payload)> emit;
};

class Service : public CommandHandler {
 public:
  virtual std::string_view name() const = 0;
  virtual std::optional<std::string> page_script() const { return std::nullopt; }
  virtual Result<void> initialize(const Json& settings, ServiceContext& context) = 0;
};

// A built-in command module of the shell ("path", "window", ...).
class Module : public CommandHandler {
 public:
  virtual std::string_view name() const = 0;
  virtual std::optional<std::string> page_script() const { return std::nullopt; }
};

}  // namespace kv

#include "updater/service.h"

#include "config/context.h"
#include "bridge/args.h"
#include "net/http.h"
#include "shell/shell.h"
#include "updater/check.h"

namespace kv::updater {

namespace {

constexpr const char* kCheck = "check";

// "headers": an array of [name, value] pairs of strings.
Result<std::vector<std::pair<std::string, std::string>>> read_header_pairs(const CommandRequest& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto value = bridge::arg_value(request, "headers", false);
  if (!value) return fail(value.error());
  const Json& headers = **value;
  if (headers.is_null()) return pairs;
  auto invalid = [&](const Json& found, const char* expected) {
    return fail(bridge::invalid_args("headers", request.command, bridge::invalid_type_reason(found, expected)));
  };
  if (!headers.is_array()) return invalid(headers, "a sequence");
  for (const auto& pair : headers) {
    if (!pair.is_array() || pair.size() != 2) return invalid(pair, "a tuple of size 2");
    for (const auto& part : pair)
      if (!part.is_string()) return invalid(part, "a string");
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

Result<CheckArguments> read_arguments(const CommandRequest& request) {
  CheckArguments arguments;
  auto headers = read_header_pairs(request);
  if (!headers) return fail(headers.error());
  arguments.headers = std::move(*headers);
  auto timeout = bridge::optional_arg<std::uint64_t>(request, "timeout");
  if (!timeout) return fail(timeout.error());
  arguments.timeout_ms = *timeout;
  auto proxy = bridge::optional_arg<std::string>(request, "proxy");
  if (!proxy) return fail(proxy.error());
  arguments.proxy = std::move(*proxy);
  auto target = bridge::optional_arg<std::string>(request, "target");
  if (!target) return fail(target.error());
  arguments.target = std::move(*target);
  auto downgrades = bridge::optional_arg<bool>(request, "allowDowngrades");
  if (!downgrades) return fail(downgrades.error());
  arguments.allow_downgrades = downgrades->value_or(false);
  return arguments;
}

}  // namespace

Result<void> UpdaterService::initialize(const Json& section, ServiceContext& context) {
  net::init();
  auto settings = read_settings(section);
  if (!settings) return Error{settings.error()};
  if (auto secure = check_endpoints(*settings); !secure) return secure;
  settings_ = std::move(*settings);
  current_version_ = context.app.package.version;
  product_name_ = context.app.package.name;
  args_ = context.args;
  return {};
}

// Download and install arrive with their own step.
bool UpdaterService::invoke(CommandRequest& request, Responder respond) {
  if (request.command != kCheck) return false;
  check(request, respond);
  return true;
}

void UpdaterService::check(CommandRequest& request, const Responder& respond) {
  auto arguments = read_arguments(request);
  if (!arguments) return respond(InvokeResponse::error(arguments.error()));
  CheckEnvironment environment;
  environment.settings = &settings_;
  environment.current_version = current_version_;
  environment.product_name = product_name_;
  environment.args = args_;
  environment.ca_file = ca_file_;
  const ResourceScope scope{request.webview, request.window_label};
  Shell* shell = request.shell;
  auto result = check_for_update(*arguments, environment, [&](std::shared_ptr<PendingUpdate> update) -> Result<ResourceId> {
    if (!shell) return fail("webview not found");
    return shell->resources().add(scope, std::move(update));
  });
  respond(result ? InvokeResponse::ok(*result) : InvokeResponse::error(result.error()));
}

}  // namespace kv::updater

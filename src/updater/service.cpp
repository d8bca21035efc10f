/*
 * Answers the page's four update commands by turning JSON arguments into typed values, running the
 * slow work off the command workers and sending the outcome through the responder. A check stores
 * a pending update in the shell's resource table and answers with its id; a download looks that id
 * up and either stores the package file under a second id or goes straight on to installing it. An
 * install takes both ids, and both install routes end in the same hand-off. Settings and program
 * identity are filled in once by initialize and then read by the background work without a lock,
 * so initialize has to finish before the first invoke.
 */
#include "updater/service.h"

#include <cstdlib>

#include "bridge/args.h"
#include "config/context.h"
#include "net/http.h"
#include "shell/shell.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/install.h"

namespace kv::updater {

namespace {

// Compared with a std::string on the left, so the text is compared and not the pointers.
constexpr const char* kCheck = "check";
constexpr const char* kDownload = "download";
constexpr const char* kInstall = "install";
constexpr const char* kDownloadAndInstall = "download_and_install";

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// "headers": an array of [name, value] pairs of strings; none when absent or null.
Result<std::optional<HeaderPairs>> read_header_pairs(const CommandRequest& request) {
  // Absent or null gives an empty optional, while [] gives an optional holding an empty list; the
  // two callers treat that difference differently.
  HeaderPairs pairs;
  auto value = bridge::arg_value(request, "headers", false);
  if (!value) return fail(value.error());
  const Json& headers = **value;
  if (headers.is_null()) return std::optional<HeaderPairs>();
  // Takes the innermost value that failed, so the message gives the type of that part and not of
  // the whole argument. For [["A", 1]] the outer array and the pair pass, then 1 is reported
  // against "a string".
  auto invalid = [&](const Json& found, const char* expected) {
    return fail(
        bridge::invalid_args("headers", request.command, bridge::invalid_type_reason(found, expected)));
  };
  if (!headers.is_array()) return invalid(headers, "a sequence");
  for (const auto& pair : headers) {
    // A flat ["A", "b"] stops here: its first element is a string, not a pair.
    if (!pair.is_array() || pair.size() != 2) return invalid(pair, "a tuple of size 2");
    for (const auto& part : pair)
      if (!part.is_string()) return invalid(part, "a string");
    // Pairs keep the page's order, and a repeated name stays as a separate entry.
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return std::optional<HeaderPairs>(std::move(pairs));
}

// Reads one argument after another and stops at the first bad one, so a request with several
// mistakes is told only about the earliest in this order.
Result<CheckArguments> read_arguments(const CommandRequest& request) {
  CheckArguments arguments;
  auto headers = read_header_pairs(request);
  if (!headers) return fail(headers.error());
  // The check doesn't need to tell missing headers from an empty list, so both become an empty
  // list here.
  arguments.headers = std::move(*headers).value_or(HeaderPairs());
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

// Unlike the check, this keeps headers optional, so prepare_download can still tell "not given"
// from "given but empty".
Result<DownloadOptions> read_download_options(const CommandRequest& request) {
  DownloadOptions options;
  auto headers = read_header_pairs(request);
  if (!headers) return fail(headers.error());
  options.headers = std::move(*headers);
  auto timeout = bridge::optional_arg<std::uint64_t>(request, "timeout");
  if (!timeout) return fail(timeout.error());
  options.timeout_ms = *timeout;
  return options;
}

}  // namespace

// Both checks run on a local value, and the members are assigned only after they pass, so a failed
// call leaves the service's state as it was.
Result<void> UpdaterService::initialize(const Json& section, ServiceContext& context) {
  auto settings = read_settings(section);
  if (!settings) return Error{settings.error()};
  if (auto secure = check_endpoints(*settings); !secure) return secure;
  settings_ = std::move(*settings);
  current_version_ = context.app.package.version;
  product_name_ = context.app.package.name;
  bundle_type_ = context.app.config.bundle.type;
  args_ = context.args;
  return {};
}

// False means the command is not one of these four, and the responder has not been called. True
// means only that the command was accepted: success or failure arrives through the responder,
// possibly after this has returned.
bool UpdaterService::invoke(CommandRequest& request, Responder respond) {
  const std::string& command = request.command;
  if (command != kCheck && command != kDownload && command != kDownloadAndInstall && command != kInstall)
    return false;
  // A transfer may wait on a quiet server, an install on the user's answer to the package service,
  // for a long time; the command workers stay free for every other call, and the shell stops the
  // wait when it goes.
  auto work = [this, request, respond = std::move(respond)](std::stop_token stop) mutable {
    // The work owns copies of the request and the responder, since the caller's may be gone by the
    // time it runs, but it holds the service by plain pointer, so the service must outlive it.
    // Whatever is not a check or an install falls through to download, with the flag telling its
    // two commands apart.
    if (request.command == kCheck) return check(request, respond, std::move(stop));
    if (request.command == kInstall) return install(request, respond, std::move(stop));
    download(request, respond, request.command == kDownloadAndInstall, std::move(stop));
  };
  if (request.shell) {
    request.shell->background().start(std::move(work));
  } else {
    // Without a shell there is no background runner, so the work runs on the caller's thread and
    // answers before invoke returns. The empty stop token never asks for a stop.
    work({});
  }
  return true;
}

void UpdaterService::check(CommandRequest& request, const Responder& respond, std::stop_token stop) {
  auto arguments = read_arguments(request);
  if (!arguments) return respond(InvokeResponse::error(arguments.error()));
  CheckEnvironment environment;
  // A pointer to the service's own settings, not a copy, so they must not change while a check
  // runs.
  environment.settings = &settings_;
  environment.current_version = current_version_;
  environment.words.bundle_type = bundle_type_;
  environment.product_name = product_name_;
  environment.args = args_;
  environment.ca_file = ca_file_;
  environment.limits = limits_;
  environment.stop = std::move(stop);
  // The webview and window label together form the key for the stored update; download and install
  // build their scope the same way from their own request.
  const ResourceScope scope{request.webview, request.window_label};
  Shell* shell = request.shell;
  auto result = check_for_update(*arguments, environment,
                                 [&](std::shared_ptr<PendingUpdate> update) -> Result<ResourceId> {
                                   if (!shell) return fail("webview not found");
                                   // Releases what every table holds before an installer replaces the
                                   // program.
                                   update->before_install = [shell] { shell->resources().clear_all(); };
                                   // The hook outlives this call inside the stored update, so it
                                   // copies the shell pointer instead of referring to the local
                                   // variable. When run, it also clears the table's own hold on
                                   // this update, so whoever runs it must hold the update
                                   // separately.
                                   return shell->resources().add(scope, std::move(update));
                                 });
  respond(result ? InvokeResponse::ok(*result) : InvokeResponse::error(result.error()));
}

void UpdaterService::download(CommandRequest& request, const Responder& respond, bool then_install,
                              std::stop_token stop) {
  auto rid = bridge::arg<ResourceId>(request, "rid");
  if (!rid) return respond(InvokeResponse::error(rid.error()));
  auto channel = bridge::channel_arg(request, "onEvent");
  if (!channel) return respond(InvokeResponse::error(channel.error()));
  auto options = read_download_options(request);
  if (!options) return respond(InvokeResponse::error(options.error()));
  // Resources live in the shell's table, so without a shell no id can be valid, and the answer is
  // the one for an invalid id.
  if (!request.shell) return respond(InvokeResponse::error(invalid_resource_message(*rid)));

  const ResourceScope scope{request.webview, request.window_label};
  auto stored = request.shell->resources().get<PendingUpdate>(scope, *rid);
  if (!stored) return respond(InvokeResponse::error(stored.error()));
  auto update = prepare_download(**stored, *options);
  if (!update) return respond(InvokeResponse::error(update.error()));

  // Optional so that the channel can be destroyed at a chosen point, not at the end of the
  // function. The callback refers to it and may run only until the reset.
  std::optional<bridge::Channel> events(std::move(*channel));
  auto file = download_package(
      *update, settings_.pubkey, request.shell->platform().temp_dir(),
      [&events](const Json& message) { events->send(message); }, stop);
  events.reset();  // the page gets the channel's end record before the answer
  // Looked at after the reset, so a failed transfer also closes the channel before its error is
  // sent.
  if (!file) return respond(InvokeResponse::error(file.error()));
  // The file goes when this call ends, unless the install ends the process first.
  if (then_install) return hand_off(request, respond, *update, file->path(), std::move(stop));

  // Moving the file into a resource keeps its private folder on disk after this call. The id
  // answered is the one install expects as "bytesRid".
  auto added = request.shell->resources().add(scope, std::make_shared<DownloadedPackage>(std::move(*file)));
  respond(added ? InvokeResponse::ok(Json(*added)) : InvokeResponse::error(added.error()));
}

void UpdaterService::install(CommandRequest& request, const Responder& respond, std::stop_token stop) {
  auto update_rid = bridge::arg<ResourceId>(request, "updateRid");
  if (!update_rid) return respond(InvokeResponse::error(update_rid.error()));
  auto bytes_rid = bridge::arg<ResourceId>(request, "bytesRid");
  if (!bytes_rid) return respond(InvokeResponse::error(bytes_rid.error()));
  if (!request.shell) return respond(InvokeResponse::error(invalid_resource_message(*update_rid)));

  const ResourceScope scope{request.webview, request.window_label};
  auto update = request.shell->resources().get<PendingUpdate>(scope, *update_rid);
  if (!update) return respond(InvokeResponse::error(update.error()));
  auto package = request.shell->resources().get<DownloadedPackage>(scope, *bytes_rid);
  if (!package) return respond(InvokeResponse::error(package.error()));
  // Both handles are held here, so the cleanup hook releasing the tables leaves the file in place.
  hand_off(request, respond, **update, (*package)->file.path(), std::move(stop));
}

void UpdaterService::hand_off(CommandRequest& request, const Responder& respond, const PendingUpdate& update,
                              const std::filesystem::path& package, std::stop_token stop) {
#ifdef _WIN32
  // The Windows hand-off asks the system itself; nothing of the shell is needed.
  (void)request;
  (void)stop;
  const InstallEnvironment environment = windows_install_environment();
#else
  // Dereferenced without a test: both callers have already answered and returned when there is no
  // shell.
  platform::Platform& platform = request.shell->platform();
  InstallEnvironment environment;
  environment.temp_dir = platform.temp_dir();
  // Set by the AppImage runtime to the absolute path of the image it runs.
  if (const char* image = std::getenv("APPIMAGE"); image && std::filesystem::path(image).is_absolute())
    environment.appimage = image;
  // Taken before anything is installed: a package may replace the file.
  if (auto executable = current_executable()) environment.executable = std::move(*executable);
  environment.start_program = [&platform](const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
    return platform.start_program(program, args);
  };
  // Keeps its own copy of the stop token, so a stop asked for by the shell can reach the wait on
  // the package service.
  environment.install_system_package = [&platform, stop](const std::filesystem::path& file) {
    return platform.install_system_package(file, stop);
  };
  // No destructors run on this exit, so the caller's package file is not cleaned up by going out
  // of scope; the quick exit removes the folders of live package files itself.
  environment.exit_process = [](int code) { exit_process_now(code); };
#endif
  auto installed = install_package(update, package, environment);
  respond(installed ? InvokeResponse::ok(Json(nullptr)) : InvokeResponse::error(installed.error()));
}

}  // namespace kv::updater

/*
 * Answers a page's notification commands. Both permission commands succeed at once without asking
 * anyone. A notify call has its options checked against a table; title, body, sound and icon are
 * kept and made into a desktop notification, which on Windows also gets toast XML and an
 * application ID, and the result is posted to the UI thread. The product name and identifier come
 * from initialize, which therefore has to run before the first notify. Faulty options are answered
 * with an error and nothing is posted.
 */
#include "notification/service.h"

#include <utility>

#include "bridge/args.h"
#include "bridge/scripts.h"
#include "common/log.h"
#include "config/context.h"
#include "deeplink/desktop_entry.h"
#include "notification/freedesktop.h"
#include "notification/toast.h"
#include "shell/shell.h"

#ifdef _WIN32
#include "platform/windows/system.h"
#endif

namespace kv::notification {

namespace {

// Selects the check that check_member applies to a member. A new value needs a case there, or its
// members pass unchecked through the final return.
enum class Type { String, I32, Boolean, Map, Schedule, StringList, Attachments };

// Every member of the options object with its type. Unknown members are ignored.
constexpr std::pair<std::string_view, Type> kMembers[] = {
    {"id", Type::I32},
    {"channelId", Type::String},
    {"title", Type::String},
    {"body", Type::String},
    {"schedule", Type::Schedule},
    {"largeBody", Type::String},
    {"summary", Type::String},
    {"actionTypeId", Type::String},
    {"group", Type::String},
    {"groupSummary", Type::Boolean},
    {"sound", Type::String},
    {"inboxLines", Type::StringList},
    {"icon", Type::String},
    {"largeIcon", Type::String},
    {"iconColor", Type::String},
    {"attachments", Type::Attachments},
    {"extra", Type::Map},
    {"ongoing", Type::Boolean},
    {"autoCancel", Type::Boolean},
    {"silent", Type::Boolean},
};

Result<void> check_string(const Json& value) {
  auto s = bridge::detail::convert<std::string>(value);
  if (!s) return fail(s.error());
  return {};
}

// Tests only that the value is an object; `expected` goes into the error text. The contents of
// "schedule" and "extra" are therefore accepted whatever they hold.
Result<void> check_map(const Json& value, std::string_view expected) {
  if (!value.is_object()) return fail(bridge::invalid_type_reason(value, expected));
  return {};
}

// Both fields must be present, and the first one that is missing or not accepted as a string
// decides the error. Other fields are ignored.
Result<void> check_attachment(const Json& value) {
  if (auto r = check_map(value, "struct Attachment"); !r) return r;
  for (const char* field : {"id", "url"}) {
    auto it = value.find(field);
    if (it == value.end()) return fail(std::string("missing field `") + field + "`");
    if (auto r = check_string(*it); !r) return r;
  }
  return {};
}

Result<void> check_member(const Json& value, Type type) {
  switch (type) {
    case Type::String:
      return check_string(value);
    case Type::I32: {
      auto n = bridge::detail::convert<std::int32_t>(value);
      if (!n) return fail(n.error());
      return {};
    }
    case Type::Boolean: {
      auto b = bridge::detail::convert<bool>(value);
      if (!b) return fail(b.error());
      return {};
    }
    case Type::Map:
      return check_map(value, "a map");
    case Type::Schedule:
      return check_map(value, "enum Schedule");
    case Type::StringList:
    case Type::Attachments:
      if (!value.is_array()) return fail(bridge::invalid_type_reason(value, "a sequence"));
      // The first bad item ends the check and its error carries no index. An empty array passes.
      for (const auto& item : value)
        if (auto r = type == Type::StringList ? check_string(item) : check_attachment(item); !r) return r;
      return {};
  }
  return {};
}

// Gives no value for a missing key, a null or any other non-string, so it needs no earlier check
// to be safe from a type exception.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Checks run in the order of kMembers, not of the page's object, so with several faults the
// earliest table entry is the one reported. Members that are never used are checked too: {"title":
// "Hi", "attachments": {}} fails because an object is not a sequence.
Result<NotificationOptions> read_notification_options(const Json& value) {
  if (!value.is_object()) return fail(bridge::invalid_type_reason(value, "struct NotificationOptions"));
  for (const auto& [key, type] : kMembers) {
    auto it = value.find(std::string(key));
    // Null counts as absent, whatever the member's type.
    if (it == value.end() || it->is_null()) continue;
    if (auto checked = check_member(*it, type); !checked) return fail(checked.error());
  }
  return NotificationOptions{string_member(value, "title"), string_member(value, "body"),
                             string_member(value, "sound"), string_member(value, "icon")};
}

platform::Notification desktop_notification(const NotificationOptions& options,
                                            const std::optional<std::string>& product_name) {
  platform::Notification n;
  n.app_name = product_name.value_or("");
  n.desktop_entry = deeplink::kDesktopEntryName;
  // The product name stands in only for an absent title; a title of "" stays empty.
  n.title = summary_text(options.title ? *options.title : product_name.value_or(""));
  n.body_markup = escape_body_markup(options.body.value_or(""));
  // An icon path that app_icon turns down leaves the field at its default instead of failing the
  // notification.
  if (auto icon = app_icon(options.icon); !icon.empty()) n.icon = icon;
  const auto sound = freedesktop_sound(options.sound);
  // For the server's default sound, `silent` is false and no name is set; a named sound sets the
  // name as well.
  n.silent = sound.kind == FreedesktopSound::Kind::Silent;
  if (sound.kind == FreedesktopSound::Kind::Named) n.sound_name = std::string(sound.name);
  return n;
}

// Takes the raw title and body, not the texts desktop_notification has prepared for the bus. The
// fallback ID is used when app_user_model_id yields none for this folder and identifier.
ToastForm toast_form(const NotificationOptions& options, const std::optional<std::string>& product_name,
                     std::string_view identifier, std::string_view program_folder,
                     unsigned os_major_version) {
  ToastContent content{options.title ? options.title : product_name, options.body, options.sound};
  return {build_toast_xml(content, os_major_version),
          app_user_model_id(program_folder, identifier).value_or(std::string(kFallbackAppUserModelId))};
}

std::optional<std::string> NotificationService::page_script() const {
  // The Windows flag stays true on every build: the page's initial permission is the same.
  return bridge::substitute(js::notification_js, {{"windows", "true"}});
}

Result<void> NotificationService::initialize(const Json&, ServiceContext& context) {
  product_name_ = context.app.config.product_name;
  identifier_ = context.app.config.identifier;
  return {};
}

// False means the command is not one of these three and `respond` was not called, so the caller
// can still answer. Each path that returns true has called it exactly once.
bool NotificationService::invoke(CommandRequest& request, Responder respond) {
  if (request.command == "is_permission_granted") {
    respond(InvokeResponse::ok(true));
    return true;
  }
  if (request.command == "request_permission") {
    respond(InvokeResponse::ok("granted"));
    return true;
  }
  if (request.command != "notify") return false;

  auto value = bridge::arg<Json>(request, "options");
  if (!value) {
    respond(InvokeResponse::error(value.error()));
    return true;
  }
  auto options = read_notification_options(*value);
  if (!options) {
    respond(InvokeResponse::error(bridge::invalid_args("options", request.command, options.error())));
    return true;
  }
  auto notification = desktop_notification(*options, product_name_);
#ifdef _WIN32
  // The toast goes out under an ID that depends on where the program lies.
  auto program = platform::windows_desktop::executable_path();
  if (!program) {
    respond(InvokeResponse::error(program.error()));
    return true;
  }
  auto toast = toast_form(*options, product_name_, identifier_,
                          platform::windows_desktop::to_utf8(program->parent_path().wstring()),
                          platform::windows_desktop::os_major_version());
  notification.toast_xml = std::move(toast.xml);
  notification.app_user_model_id = std::move(toast.app_user_model_id);
#endif
  // Handed to the UI thread, where the platform talks to the notification server; the page's call
  // is answered now, and what the server does later reaches only the log.
  platform::Platform& platform = request.shell->platform();
  // A notification the server did not show ends silently: a debug record, nothing on stderr.
  platform.post([&platform, notification = std::move(notification)] {
    // This handler captures nothing, so it does not depend on the task or its notification still
    // existing when the result arrives.
    platform.show_notification(notification, [](Result<void> shown) {
      if (!shown) log::debug([&] { return "a desktop notification was not shown: " + shown.error(); });
    });
  });
  respond(InvokeResponse::ok(nullptr));
  return true;
}

}  // namespace kv::notification

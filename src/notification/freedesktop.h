// Desktop notifications on freedesktop.org desktops (org.freedesktop.Notifications): the texts
// and hints that stand for a notification's options, as pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::notification {

// The sound hints of a notification. ServerDefault sends no sound hint (the server plays its own
// default), Silent sends "suppress-sound" = true, Named sends "sound-name" = `name`.
struct FreedesktopSound {
  enum class Kind { ServerDefault, Silent, Named };
  Kind kind = Kind::Silent;
  std::string_view name;  // a name of the freedesktop sound naming scheme, for Named
};

// The same sound values as the toast's: "IM", "Mail" and "SMS" give "message-new-instant",
// "Reminder" and the alarms "alarm-clock-elapsed", the calls "phone-incoming-call", "Default" the
// server's default, anything else (and no value) a silent notification.
FreedesktopSound freedesktop_sound(std::optional<std::string_view> sound);

// Text for the body, which servers read as their small XML-based markup: "&", "<" and ">" become
// entities (quotes need none in text); C0 controls other than tab and line breaks, which would
// break the markup, and ill-formed UTF-8, which the bus cannot carry, become U+FFFD.
std::string escape_body_markup(std::string_view text);

// Text for the summary (the title), which the protocol defines as plain text: servers show or
// escape it as it is, so markup characters stay. C0 controls other than tab and line breaks (NUL
// included, which would end the string on the bus) and ill-formed UTF-8 become U+FFFD.
std::string summary_text(std::string_view text);

// The icon option as the app_icon argument: the absolute path of a regular file that can be read.
// Anything else (a relative path or URL the server could not find, a device such as /dev/zero, a
// folder, a missing file) leaves the argument empty.
std::string app_icon(std::optional<std::string_view> icon);

}  // namespace kv::notification

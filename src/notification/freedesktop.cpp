#include "notification/freedesktop.h"

#include "formats/text.h"
#include "notification/toast.h"

namespace kv::notification {

FreedesktopSound freedesktop_sound(std::optional<std::string_view> sound) {
  using Kind = FreedesktopSound::Kind;
  switch (sound_kind(sound)) {
    case SoundKind::Silent:
      return {Kind::Silent, {}};
    case SoundKind::SystemDefault:
      return {Kind::ServerDefault, {}};
    case SoundKind::Message:
      return {Kind::Named, "message-new-instant"};
    case SoundKind::Reminder:
    case SoundKind::Alarm:
      return {Kind::Named, "alarm-clock-elapsed"};
    case SoundKind::Call:
      break;
  }
  return {Kind::Named, "phone-incoming-call"};
}

std::string escape_body_markup(std::string_view text) {
  return xml_escape(text, false);
}

std::string app_icon(std::optional<std::string_view> icon) {
  if (!icon || icon->empty() || icon->front() != '/') return {};
  return formats::utf8_lossy(*icon);
}

}  // namespace kv::notification

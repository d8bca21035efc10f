/*
 * Turns a notification's sound, title, body and icon options into values fit for the desktop bus.
 * The functions keep no state and can be called in any order; unsuitable input is replaced or
 * dropped, never reported as an error.
 */
#include "notification/freedesktop.h"

#include <filesystem>
#include <fstream>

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
      // Leaves the switch for the return below, which a kind added to SoundKind without its own
      // case would also reach.
      break;
  }
  return {Kind::Named, "phone-incoming-call"};
}

std::string escape_body_markup(std::string_view text) {
  return xml_escape(text, false);
}

std::string summary_text(std::string_view text) {
  const std::string valid = formats::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    // Without the cast, where char is signed, a UTF-8 byte such as 0xC3 would be negative and
    // count as a control.
    const bool control = static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
    if (control)
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

std::string app_icon(std::optional<std::string_view> icon) {
  if (!icon || icon->empty() || icon->front() != '/') return {};
  // A path the bus cannot carry as it is names no file the server could open either.
  if (formats::utf8_lossy(*icon) != *icon || icon->find('\0') != std::string_view::npos) return {};
  const std::filesystem::path path{std::string(*icon)};
  std::error_code error;
  // Tested before the open, since opening a FIFO would wait for a writer.
  if (!std::filesystem::is_regular_file(path, error)) return {};
  if (!std::ifstream(path, std::ios::binary).is_open()) return {};
  return std::string(*icon);
}

}  // namespace kv::notification

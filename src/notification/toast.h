// Windows toast notifications as pure functions: the sound names, the toast XML document, and the
// application user model ID that a toast is shown under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::notification {

// What a notification's sound value asks for. The names are exact and case-sensitive: "IM",
// "Mail", "SMS", "Reminder", "Alarm", "Alarm2".."Alarm10", "Call", "Call2".."Call10", "Default";
// anything else, and no value, means a silent notification.
enum class SoundKind { Silent, SystemDefault, Message, Reminder, Alarm, Call };
SoundKind sound_kind(std::optional<std::string_view> sound);

// The five XML special characters as entities (the quotes only with `quotes`, which attribute
// values need and text does not). Characters that XML cannot carry at all (C0 controls other than
// tab, line feed and carriage return) and ill-formed UTF-8 become U+FFFD, so the document always
// loads.
std::string xml_escape(std::string_view text, bool quotes = true);

// `<audio silent="true" />`, nothing for "Default", or
// `<audio src="ms-winsoundevent:Notification.Mail" />` (".Looping." before alarms and calls).
std::string toast_audio_element(std::optional<std::string_view> sound);

// "ToastGeneric" from Windows major version 7 on (Windows 10 and 11 report 10), else "ToastText04".
std::string_view toast_template(unsigned os_major_version);

struct ToastContent {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> sound;
};

// The toast document in its eleven lines: short duration, the template for the OS version, the
// title, an empty second line and the body as the three text elements, and the audio element.
std::string build_toast_xml(const ToastContent& content, unsigned os_major_version);

// Toasts of a development build go out under this shell's ID, which Windows always displays.
inline constexpr std::string_view kFallbackAppUserModelId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// Whether the executable's folder is a build tree's output folder, judged by the last two
// components of its path ("\" or "/" separated, letter case ignored): a build folder ("build" or
// "build-<anything>") holding the program directly, or a build folder followed by a CMake
// configuration folder ("Debug", "Release", "RelWithDebInfo", "MinSizeRel").
bool is_development_build_folder(std::string_view exe_folder);

// The configured identifier, or nothing for a development build (kFallbackAppUserModelId applies).
std::optional<std::string> app_user_model_id(std::string_view exe_folder, std::string_view identifier);

}  // namespace kv::notification

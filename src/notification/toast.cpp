/*
 * Turns a notification's title, body and sound name into the XML document of a Windows toast, and
 * picks the application ID it is shown under. Building the document runs from the content through
 * escaping and sound classification into one concatenated string, with the OS version choosing
 * only the template name. The ID choice is separate: it splits the program's folder path and
 * compares its last two components with build tree names. Nothing here keeps state or calls the
 * system, so results depend on the arguments alone and calls may come in any order.
 */
#include "notification/toast.h"

#include <array>
#include <vector>

#include "formats/text.h"

namespace kv::notification {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// "Alarm", "Alarm2" .. "Alarm10" for the stem "Alarm".
bool is_numbered(std::string_view sound, std::string_view stem) {
  // `substr` clamps its length, so a sound shorter than the stem compares unequal here, and the
  // second `substr` below can't start past the end.
  if (sound.substr(0, stem.size()) != stem) return false;
  const std::string_view number = sound.substr(stem.size());
  if (number.empty()) return true;
  if (number == "10") return true;
  // A lone digit from 2 to 9 is accepted, so "Alarm2" passes while "Alarm1", "Alarm02" and
  // "Alarm11" do not.
  return number.size() == 1 && number[0] >= '2' && number[0] <= '9';
}

// Folds the letters A to Z alone, whatever the locale; other bytes, including those of UTF-8
// sequences, must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_build_folder_name(std::string_view name) {
  // The size test demands something after the hyphen: "build-x64" matches, a bare "build-" does
  // not.
  return ascii_iequals(name, "build") || (name.size() > 6 && ascii_iequals(name.substr(0, 6), "build-"));
}

bool is_configuration_name(std::string_view name) {
  for (std::string_view config : {"Debug", "Release", "RelWithDebInfo", "MinSizeRel"}) {
    if (ascii_iequals(name, config)) return true;
  }
  return false;
}

// The last two non-empty components of a path, the last one last.
std::array<std::string_view, 2> last_two_components(std::string_view path) {
  // The loop runs one step past the last character so that the end of the path closes the final
  // component like a separator. Doubled or trailing separators yield no part because `i > start`
  // fails: "C:\src\build\Release\" gives "build" and "Release". The results are views into `path`
  // and live no longer than its text.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  std::array<std::string_view, 2> out{};
  if (!parts.empty()) out[1] = parts.back();
  // With a single component the first slot stays an empty view, which matches no build folder
  // name.
  if (parts.size() > 1) out[0] = parts[parts.size() - 2];
  return out;
}

}  // namespace

SoundKind sound_kind(std::optional<std::string_view> sound) {
  if (!sound) return SoundKind::Silent;
  if (*sound == "Default") return SoundKind::SystemDefault;
  if (*sound == "IM" || *sound == "Mail" || *sound == "SMS") return SoundKind::Message;
  if (*sound == "Reminder") return SoundKind::Reminder;
  if (is_numbered(*sound, "Alarm")) return SoundKind::Alarm;
  if (is_numbered(*sound, "Call")) return SoundKind::Call;
  return SoundKind::Silent;
}

std::string xml_escape(std::string_view text, bool quotes) {
  // Repairing the encoding first lets the loop work byte by byte: the bytes of a multi-byte
  // character are all 0x80 or higher, so none can be mistaken for a markup character.
  const std::string valid = formats::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&apos;" : "'";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where `char` is signed, and every
        // non-ASCII character would be replaced.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The name goes into the attribute unescaped. That holds because `sound_kind` returns a non-silent
// kind only for exact names from its fixed list; loosening the matching there would require
// escaping here. A missing sound is classified as silent, so the dereferences below always have a
// value.
std::string toast_audio_element(std::optional<std::string_view> sound) {
  switch (sound_kind(sound)) {
    case SoundKind::Silent:
      return "<audio silent=\"true\" />";
    case SoundKind::SystemDefault:
      return "";
    case SoundKind::Message:
    case SoundKind::Reminder:
      return "<audio src=\"ms-winsoundevent:Notification." + std::string(*sound) + "\" />";
    case SoundKind::Alarm:
    case SoundKind::Call:
      break;
  }
  // Alarms and calls arrive here: "Call3" becomes "Notification.Looping.Call3".
  return "<audio src=\"ms-winsoundevent:Notification.Looping." + std::string(*sound) + "\" />";
}

std::string_view toast_template(unsigned os_major_version) {
  return os_major_version >= 7 ? "ToastGeneric" : "ToastText04";
}

std::string build_toast_xml(const ToastContent& content, unsigned os_major_version) {
  const std::string duration = "duration=\"short\"";
  const std::string scenario;
  // A missing title or body leaves its element empty instead of dropping it, so the ids keep their
  // positions and the body is always text 3.
  const std::string lines = "<text id=\"1\">" + xml_escape(content.title.value_or("")) + "</text>" +
                            "<text id=\"2\"></text>" + "<text id=\"3\">" +
                            xml_escape(content.body.value_or("")) + "</text>";
  // The view borrows from `content`, which outlives the call.
  const std::string audio =
      toast_audio_element(content.sound ? std::optional<std::string_view>(*content.sound) : std::nullopt);
  const std::string i16(16, ' '), i20(20, ' '), i24(24, ' '), i12(12, ' ');
  // The audio element is a sibling of the visual block, not part of it. For "Default" its line
  // holds just the indentation.
  return "<toast " + duration + " " + scenario + ">\n" +  //
         i16 + "<visual>\n" +                             //
         i20 + "<binding template=\"" + std::string(toast_template(os_major_version)) + "\">\n" + i24 +
         "\n" +                  // image: none
         i24 + lines + "\n" +    //
         i24 + "\n" +            // progress: none
         i20 + "</binding>\n" +  //
         i16 + "</visual>\n" +   //
         i16 + audio + "\n" +    //
         i16 + "\n" +            // actions: none
         i12 + "</toast>";
}

bool is_development_build_folder(std::string_view exe_folder) {
  const auto [parent, last] = last_two_components(exe_folder);
  // A configuration name counts only directly below a build folder: "C:\src\build\Release" is a
  // development build, "C:\Apps\Release" is not.
  return is_build_folder_name(last) || (is_build_folder_name(parent) && is_configuration_name(last));
}

std::optional<std::string> app_user_model_id(std::string_view exe_folder, std::string_view identifier) {
  if (is_development_build_folder(exe_folder)) return std::nullopt;
  return std::string(identifier);
}

}  // namespace kv::notification

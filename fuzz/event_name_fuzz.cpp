// libFuzzer target for event names: arbitrary bytes as the name a page listens for or emits.
// A name passes exactly when it is UTF-8 whose ASCII characters are letters, digits or "-/:_";
// a refusal quotes the name as UTF-8. A name that passes reaches a registered page listener once,
// through a script that carries it as a JSON string.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/events/events.h"
#include "bridge/json_text.h"
#include "formats/event_name.h"
#include "formats/text.h"

namespace {

using namespace kv;

// The ASCII part of the rule, read independently of the decoder.
bool ascii_allowed(std::string_view name) {
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) continue;
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (!alnum && b != '-' && b != '/' && b != ':' && b != '_') return false;
  }
  return true;
}

bool ascii_only(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto checked = formats::check_event_name(name);
  const bool utf8 = formats::is_valid_utf8(name);

  if (!checked) {
    const std::string& message = checked.error();
    if (ascii_only(name) && ascii_allowed(name)) std::abort();
    if (!formats::is_valid_utf8(message)) std::abort();
    if (!message.ends_with(formats::utf8_lossy(name))) std::abort();
    (void)bridge::json_string(message);
  } else if (!utf8 || !ascii_allowed(name)) {
    std::abort();
  }

  // Emission checks the name the same way and hands a listener of the name exactly one script.
  std::vector<std::string> scripts;
  bridge::Events events(
      [&](const std::string&, std::string script) { scripts.push_back(std::move(script)); });
  const std::string event(name);
  if (!events.record("main", events.generation("main"), event, bridge::EventTarget::any(), events.next_id()))
    std::abort();
  const auto emitted = events.emit(name, Json(nullptr));
  if (static_cast<bool>(emitted) != static_cast<bool>(checked)) std::abort();
  if (scripts.size() != (checked ? 1u : 0u)) std::abort();
  if (checked && scripts[0].find(bridge::json_string(name)) == std::string::npos) std::abort();
  return 0;
}

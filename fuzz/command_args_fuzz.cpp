// libFuzzer target for command argument decoding: a JSON payload (or raw bytes) read by key as
// every argument type the modules use, and page-channel arguments. Every refusal is the
// "invalid args" message and must be writable into a page script.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.h"
#include "bridge/json_text.h"

namespace {

using namespace kv;

template <typename T>
void read(const CommandRequest& request, const char* key) {
  auto result = bridge::arg<T>(request, key);
  if (!result) {
    if (!result.error().starts_with("invalid args `")) std::abort();
    (void)bridge::json_string(result.error());
  }
  auto optional = bridge::optional_arg<T>(request, key);
  if (!optional && !optional.error().starts_with("invalid args `")) std::abort();
}

void read_all(const CommandRequest& request, const char* key) {
  read<std::string>(request, key);
  read<bool>(request, key);
  read<std::uint8_t>(request, key);
  read<std::uint16_t>(request, key);
  read<std::uint32_t>(request, key);
  read<std::uint64_t>(request, key);
  read<std::int8_t>(request, key);
  read<std::int32_t>(request, key);
  read<std::int64_t>(request, key);
  read<double>(request, key);
  read<Json>(request, key);
  read<std::vector<std::string>>(request, key);
  read<std::map<std::string, std::string>>(request, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CommandRequest request;
  request.key = "plugin:probe|fuzz";
  request.command = "fuzz";
  // Unparseable input is a raw-bytes payload, which every key must refuse cleanly.
  Json payload = Json::parse(text, nullptr, false);
  if (payload.is_discarded())
    request.payload = Bytes(text.begin(), text.end());
  else
    request.payload = payload;
  for (const char* key : {"a", "value", "onEvent", ""}) read_all(request, key);
  if (payload.is_object()) {
    int keys = 0;
    for (const auto& [key, value] : payload.items()) {
      if (++keys > 4) break;  // a few are enough; more only slow the run down
      read_all(request, key.c_str());
      auto channel = bridge::parse_channel_value(value);
      if (!channel) (void)bridge::json_string(channel.error());
      // No bridge carries this call, so even a well-formed channel is refused with a message.
      if (bridge::channel_arg(request, key)) std::abort();
    }
  }
  return 0;
}

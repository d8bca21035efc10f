// Reading a command's arguments from the call's JSON payload, with the messages the page sees:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge/channel.h"
#include "common/result.h"
#include "shell/command.h"

namespace kv::bridge {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The decoder's "invalid type: ..., expected ..." reason for `value`.
// Describes a JSON value the way the argument decoder's messages do ("string \"x\"", "map", ...).
std::string describe_json(const Json& value);
std::string invalid_type_reason(const Json& value, std::string_view expected);

// The value under `key`: null when absent or null and not required. Fails with the "invalid args"
// message when a required key is missing or the payload is raw bytes.
Result<const Json*> arg_value(const CommandRequest& request, std::string_view key, bool required);

namespace detail {

// Tells convert which types are lists, so that it can recurse on their element type.
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_string_map : std::false_type {};
template <typename T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

// Turns one JSON value into T, with the branch chosen at compile time. The error is the bare
// reason; arg and optional_arg add the key and the command. Lists and maps call this again for
// their elements, so nested types such as a vector of string maps work.
template <typename T>
Result<T> convert(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return fail(invalid_type_reason(value, "a string"));
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    // This branch stands before the integer one because bool is an integral type too. The numbers
    // 0 and 1 are refused here.
    if (!value.is_boolean()) return fail(invalid_type_reason(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    constexpr const char* kName = std::is_same_v<T, std::uint8_t>    ? "u8"
                                  : std::is_same_v<T, std::uint16_t> ? "u16"
                                  : std::is_same_v<T, std::uint32_t> ? "u32"
                                  : std::is_same_v<T, std::uint64_t> ? "u64"
                                  : std::is_same_v<T, std::int8_t>   ? "i8"
                                  : std::is_same_v<T, std::int16_t>  ? "i16"
                                  : std::is_same_v<T, std::int32_t>  ? "i32"
                                                                     : "i64";
    // Unsigned values are tried first because is_number_integer is true for them as well, and
    // reading them as signed would spoil those above the signed 64-bit maximum. For a u8, 255
    // passes and 300 gives "invalid value: integer `300`, expected u8".
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
      return fail("invalid value: integer `" + value.dump() + "`, expected " + kName);
    }
    if (value.is_number_integer()) {
      const auto v = value.get<std::int64_t>();
      // A negative value is settled by the lower limit alone: the `v < 0` test keeps it from being
      // cast to a huge unsigned number. For an i8, -128 passes and -129 fails; for a u8, -1 is
      // already below 0.
      if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          (v < 0 ||
           static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return static_cast<T>(v);
      return fail("invalid value: integer `" + value.dump() + "`, expected " + kName);
    }
    // Floating-point numbers end here even when whole, so 3.0 is refused.
    return fail(invalid_type_reason(value, kName));
  } else if constexpr (std::is_floating_point_v<T>) {
    // is_number holds for integers too, so 3 is accepted as 3.0.
    if (!value.is_number()) return fail(invalid_type_reason(value, "f64"));
    return value.get<T>();
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) return fail(invalid_type_reason(value, "a sequence"));
    T items;
    items.reserve(value.size());
    for (const auto& element : value) {
      auto item = convert<typename T::value_type>(element);
      // The first bad element ends the conversion, and its reason does not say which position it
      // had.
      if (!item) return fail(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  } else if constexpr (is_string_map<T>::value) {
    if (!value.is_object()) return fail(invalid_type_reason(value, "a map"));
    T entries;
    for (const auto& [name, element] : value.items()) {
      auto item = convert<typename T::mapped_type>(element);
      if (!item) return fail(item.error());
      entries.emplace(name, std::move(*item));
    }
    return entries;
  } else {
    // The condition is false for every type that gets here. It depends on T so that it fails only
    // when such a type is really used.
    static_assert(is_vector<T>::value, "no argument decoder for this type");
  }
}

}  // namespace detail

template <typename T>
Result<T> arg(const CommandRequest& request, std::string_view key) {
  auto value = arg_value(request, key, true);
  // An error of arg_value is already a full message, while a conversion error is only a reason and
  // is wrapped below.
  if (!value) return fail(value.error());
  auto converted = detail::convert<T>(**value);
  if (!converted) return fail(invalid_args(key, request.command, converted.error()));
  return std::move(*converted);
}

template <typename T>
Result<std::optional<T>> optional_arg(const CommandRequest& request, std::string_view key) {
  auto value = arg_value(request, key, false);
  if (!value) return fail(value.error());
  // This comes before the conversion, which refuses null for every type but Json. Only an absent
  // or null value gives an empty optional; a value of the wrong type is still an error.
  if ((*value)->is_null()) return std::optional<T>();
  auto converted = detail::convert<T>(**value);
  if (!converted) return fail(invalid_args(key, request.command, converted.error()));
  return std::optional<T>(std::move(*converted));
}

// A page channel argument ("__CHANNEL__:<id>") bound to the calling webview.
Result<Channel> channel_arg(const CommandRequest& request, std::string_view key);

}  // namespace kv::bridge

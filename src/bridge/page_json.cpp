#include "bridge/page_json.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv::bridge {

namespace {

// Builds the document without recursion, and finds repeated keys through a hash index: the
// library's ordered object searches linearly, so a body of many keys took quadratic time.
class JsonBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit JsonBuilder(std::size_t envelope) : max_depth_(kMaxJsonDepth + envelope) {}

  Json result;
  std::string error;

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& value) override {
    frames_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  struct Frame {
    Json value;
    std::string key;
    std::unordered_map<std::string, std::size_t> places;  // objects: key -> position
  };

  bool open(Json container) {
    if (frames_.size() >= max_depth_) {
      error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    frames_.push_back({std::move(container), {}, {}});
    return true;
  }

  bool add(Json value) {
    if (frames_.empty()) {
      result = std::move(value);
      return true;
    }
    auto& frame = frames_.back();
    if (frame.value.is_array()) {
      frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    // The container's own emplace searches for the key; the vector beneath it does not.
    auto& entries = static_cast<Json::object_t::Container&>(frame.value.get_ref<Json::object_t&>());
    const auto [place, fresh] = frame.places.try_emplace(frame.key, entries.size());
    if (fresh) {
      entries.emplace_back(std::move(frame.key), std::move(value));
    } else {
      entries[place->second].second = std::move(value);
    }
    return true;
  }

  bool close() {
    Json value = std::move(frames_.back().value);
    frames_.pop_back();
    return add(std::move(value));
  }

  std::size_t max_depth_;
  std::vector<Frame> frames_;
};

template <typename Input>
Result<Json> parse(Input first, Input last, std::size_t envelope) {
  JsonBuilder builder(envelope);
  if (!Json::sax_parse(first, last, &builder)) return fail(std::move(builder.error));
  return std::move(builder.result);
}

}  // namespace

Result<Json> parse_page_json(std::string_view text, std::size_t envelope) {
  return parse(text.begin(), text.end(), envelope);
}

Result<Json> parse_page_json(std::span<const std::uint8_t> bytes, std::size_t envelope) {
  return parse(bytes.begin(), bytes.end(), envelope);
}

}  // namespace kv::bridge

// The image module: pages create RGBA images in their webview's resource table and read them back.
#include "bridge/modules/image.h"

#include <limits>

#include "bridge/args.h"
#include "bridge/modules/modules.h"
#include "shell/shell.h"

namespace kv::bridge {

namespace {

constexpr const char* kFoundPath = "expected RGBA image data, found a file path";
constexpr const char* kFoundBytes = "expected RGBA image data, found raw bytes";
constexpr const char* kNoForm = "data did not match any variant of untagged enum Image";
constexpr const char* kNoBytesDecoding = "decoding image files from bytes is not available in this build";
constexpr const char* kNoPathLoading = "loading image files from a path is not available in this build";

// Pixels, width and height from `rgba`, `width` and `height` of `object`; the reason on failure.
Result<platform::RgbaImage> rgba_image(const Json& object) {
  // Checks shape, then sizes, then the byte count, and converts the pixels last, so a wrong length
  // is refused before any element is looked at.
  if (!object.is_object()) return fail(invalid_type_reason(object, "an RGBA image"));
  for (const char* member : {"rgba", "width", "height"})
    if (!object.contains(member)) return fail(std::string("missing field `") + member + "`");
  auto width = detail::convert<std::uint32_t>(object["width"]);
  if (!width) return fail(width.error());
  auto height = detail::convert<std::uint32_t>(object["height"]);
  if (!height) return fail(height.error());
  const Json& bytes = object["rgba"];
  if (!bytes.is_array()) return fail(invalid_type_reason(bytes, "a sequence"));
  platform::RgbaImage image{*width, *height, {}};
  // Four bytes a pixel of up to 2^32 x 2^32 pixels need 66 bits: a size past 64 bits would wrap
  // to a small count and accept too few bytes.
  const std::uint64_t pixels = std::uint64_t(*width) * *height;
  // For 2^31 x 2^31 the pixel count is 2^62, and four times that wraps to 0, which an empty array
  // would satisfy. The product of two 32-bit sizes itself always fits in 64 bits.
  if (pixels > std::numeric_limits<std::uint64_t>::max() / 4)
    return fail("a " + std::to_string(*width) + "x" + std::to_string(*height) +
                " image has more RGBA bytes than can be counted");
  const std::uint64_t expected = pixels * 4;
  // The count must match exactly: a 2x2 image needs 16 values, and 15 or 17 are both refused.
  if (bytes.size() != expected)
    return fail("expected " + std::to_string(expected) + " RGBA bytes for a " + std::to_string(*width) + "x" +
                std::to_string(*height) + " image, found " + std::to_string(bytes.size()));
  image.rgba.reserve(bytes.size());
  // A single element that does not convert fails the whole image; no partly filled image is
  // returned.
  for (const auto& byte : bytes) {
    auto value = detail::convert<std::uint8_t>(byte);
    if (!value) return fail(value.error());
    image.rgba.push_back(*value);
  }
  return image;
}

// Resources are looked up under the calling webview and its window label, so the same id sent from
// another scope is a different lookup.
ResourceScope scope_of(const CommandRequest& request) {
  return {request.webview, request.window_label};
}

Result<std::shared_ptr<ImageResource>> image_of(const CommandRequest& request) {
  auto rid = arg<ResourceId>(request, "rid");
  if (!rid) return fail(rid.error());
  return request.shell->resources().get<ImageResource>(scope_of(request), *rid);
}

class ImageModule : public Module {
 public:
  std::string_view name() const override { return "image"; }

  bool invoke(CommandRequest& request, Responder respond) override {
    const auto& command = request.command;
    if (command == "new") {
      respond(create(request));
    } else if (command == "rgba" || command == "size") {
      auto image = image_of(request);
      // The comma expression answers with the error and still returns true, because the command
      // was recognised.
      if (!image) return respond(InvokeResponse::error(image.error())), true;
      // The reference stays good while the local `image` pointer holds the resource, even if the
      // table lets go of it meanwhile.
      const auto& pixels = (*image)->image;
      respond(command == "size" ? InvokeResponse::ok(Json{{"width", pixels.width}, {"height", pixels.height}})
                                : InvokeResponse::ok(Json(pixels.rgba)));
    } else if (command == "from_bytes") {
      // Answered with a reason instead of returning false, so the page learns that the command
      // exists but cannot be served.
      respond(InvokeResponse::error(kNoBytesDecoding));
    } else if (command == "from_path") {
      respond(InvokeResponse::error(kNoPathLoading));
    } else {
      return false;
    }
    return true;
  }

 private:
  static InvokeResponse create(const CommandRequest& request) {
    // Null when the payload is not JSON. The dereference further down relies on the argument
    // checks in between having returned by then.
    const auto* payload = std::get_if<Json>(&request.payload);
    for (const char* key : {"rgba", "width", "height"})
      if (auto present = arg_value(request, key, true); !present)
        return InvokeResponse::error(present.error());
    // The sizes are checked by name first, so that an error names the argument at fault.
    for (const char* key : {"width", "height"})
      if (auto size = arg<std::uint32_t>(request, key); !size) return InvokeResponse::error(size.error());
    // The whole payload serves as the image object, since the three arguments sit side by side at
    // its top level.
    auto image = rgba_image(*payload);
    if (!image) return InvokeResponse::error(invalid_args("rgba", request.command, image.error()));
    // The table shares ownership of the new image, and the page gets only the id, or the table's
    // reason if it takes no more.
    auto rid =
        request.shell->resources().add(scope_of(request), std::make_shared<ImageResource>(std::move(*image)));
    return rid ? InvokeResponse::ok(*rid) : InvokeResponse::error(rid.error());
  }
};

}  // namespace

Result<std::shared_ptr<const platform::RgbaImage>> image_arg(const CommandRequest& request,
                                                             std::string_view key, const Json& value,
                                                             std::string_view member) {
  // With member "icon" and the reason "missing field `rgba`", the text becomes "`icon`: missing
  // field `rgba`", wrapped as invalid args of `key`. Without a member the reason stands alone.
  const auto invalid = [&](const std::string& reason) {
    return fail(invalid_args(key, request.command,
                             member.empty() ? reason : "`" + std::string(member) + "`: " + reason));
  };
  // These two refusals are complete messages and are not wrapped as invalid args.
  if (value.is_string()) return fail(kFoundPath);
  if (value.is_array()) return fail(kFoundBytes);
  // Only whole numbers are taken as ids; a fraction falls through to the object test below and is
  // refused there.
  if (value.is_number_unsigned() || value.is_number_integer()) {
    auto rid = detail::convert<ResourceId>(value);
    if (!rid) return invalid(rid.error());
    auto image = request.shell->resources().get<ImageResource>(scope_of(request), *rid);
    if (!image) return fail(image.error());
    // Shares the stored pixels; the table may drop its reference while the caller still uses them.
    return std::shared_ptr<const platform::RgbaImage>(*image, &(*image)->image);
  }
  if (!value.is_object()) return invalid(kNoForm);
  auto image = rgba_image(value);
  if (!image) return invalid(image.error());
  // An inline image is in no table, so the returned pointer is its only owner.
  return std::shared_ptr<const platform::RgbaImage>(std::make_shared<platform::RgbaImage>(std::move(*image)));
}

// The shell is not needed here because each command finds it through its own request.
std::unique_ptr<Module> make_image_module(Shell&) {
  return std::make_unique<ImageModule>();
}

}  // namespace kv::bridge

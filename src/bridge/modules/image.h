// Images that pages hand to native commands (menu icons): kept as straight RGBA pixels, in the
// resource tables or given inline.
#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"
#include "shell/command.h"
#include "shell/resources.h"

namespace kv::bridge {

struct ImageResource : Resource {
  explicit ImageResource(platform::RgbaImage pixels) : image(std::move(pixels)) {}
  platform::RgbaImage image;
};

// An image argument in one of its forms: the resource id of an image, or an object with `rgba`,
// `width` and `height`. A file path or encoded bytes are refused, since no image file format is
// decoded here. A decoding failure is the "invalid args" message of the argument `key`; when the
// image is a `member` of that argument (a record's "icon"), its reason names the member.
Result<std::shared_ptr<const platform::RgbaImage>> image_arg(const CommandRequest& request,
                                                             std::string_view key, const Json& value,
                                                             std::string_view member = {});

}  // namespace kv::bridge

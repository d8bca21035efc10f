// libFuzzer target for the URL parser: arbitrary bytes, alone and against fixed bases. Whatever
// parses must serialise to an href that parses again to the same href, and every getter must
// run cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/url.h"

using kv::formats::Url;

namespace {

void check(const Url& url) {
  const std::string href = url.href();
  auto again = Url::parse(href);
  if (!again) {
    std::fprintf(stderr, "href does not re-parse: %s (%s)\n", href.c_str(), again.error().c_str());
    std::abort();
  }
  if (again->href() != href) {
    std::fprintf(stderr, "href not idempotent: %s -> %s\n", href.c_str(), again->href().c_str());
    std::abort();
  }
  // The getters build their own texts (origin re-parses for blob:); exercise them all.
  std::string all = url.origin() + url.protocol() + url.username() + url.password() + url.host() +
                    url.hostname() + url.port() + url.pathname() + url.search() + url.hash();
  if (all.size() > 16 * href.size() + 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Url special_base = *Url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f");
  static const Url file_base = *Url::parse("file:///C:/dir/file.txt");
  static const Url other_base = *Url::parse("sc://host/a/b");
  static const Url opaque_base = *Url::parse("mailto:someone@example.com");

  if (auto u = Url::parse(text)) check(*u);
  for (const Url* base : {&special_base, &file_base, &other_base, &opaque_base})
    if (auto u = Url::parse(text, base)) check(*u);
  return 0;
}

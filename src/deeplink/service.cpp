/*
 * Reads the link schemes from the service's settings and, at start-up, checks whether the program
 * was started with a link of one of them. An accepted link is stored under the mutex and then
 * announced as an event; pages can also ask for it later by command. Malformed settings fail the
 * start-up, while an argument that is no fitting link is simply passed over.
 */
#include "deeplink/service.h"

#include "formats/url.h"

namespace kv::deeplink {

namespace {

Result<LinkProtocol> read_protocol(const Json& value) {
  if (!value.is_object()) return fail("invalid type: expected struct LinkProtocol for `desktop`");
  LinkProtocol protocol;
  auto schemes = value.find("schemes");
  if (schemes == value.end()) return fail("missing field `schemes`");
  if (!schemes->is_array()) return fail("invalid type: expected a sequence for `schemes`");
  for (const auto& s : *schemes) {
    if (!s.is_string()) return fail("invalid type: expected a string for `schemes`");
    protocol.schemes.push_back(s.get<std::string>());
  }
  return protocol;
}

}  // namespace

// A missing or null "desktop" gives an empty list, not an error; one bad entry fails the whole
// read.
Result<std::vector<LinkProtocol>> read_desktop_protocols(const Json& section) {
  if (!section.is_object()) return fail("invalid type: expected struct Config for `deep-link`");
  std::vector<LinkProtocol> protocols;
  auto desktop = section.find("desktop");
  if (desktop == section.end() || desktop->is_null()) return protocols;
  if (desktop->is_array()) {
    for (const auto& item : *desktop) {
      auto p = read_protocol(item);
      if (!p) return Error{p.error()};
      protocols.push_back(std::move(*p));
    }
  } else {
    auto p = read_protocol(*desktop);
    if (!p) return Error{p.error()};
    protocols.push_back(std::move(*p));
  }
  return protocols;
}

Result<void> DeepLinkService::initialize(const Json& settings, ServiceContext& context) {
  if (settings.is_null()) return {};  // no settings: no start-up delivery
  auto protocols = read_desktop_protocols(settings);
  if (!protocols) return Error{protocols.error()};

  // Exactly one argument after the program path, an absolute URL of a configured scheme.
  if (context.args.size() != 2) return {};
  auto url = formats::Url::parse(context.args[1]);
  if (!url) return {};
  bool known = false;
  for (const auto& p : *protocols)
    for (const auto& s : p.schemes) known = known || s == url->scheme();
  if (!known) return {};

  std::vector<std::string> link{url->href()};
  {
    // The lock covers only the store and is released before the event goes out, so a listener that
    // calls current() meanwhile finds the link already set and does not block on this mutex.
    std::lock_guard lock(mutex_);
    current_ = link;
  }
  context.emit(kNewUrlEvent, Json(link));
  return {};
}

Json DeepLinkService::current() const {
  std::lock_guard lock(mutex_);
  return current_ ? Json(*current_) : Json(nullptr);
}

bool DeepLinkService::invoke(CommandRequest& request, Responder respond) {
  // Returning false leaves the responder unused; it is called only for the one command known here.
  if (request.command != "get_current") return false;
  respond(InvokeResponse::ok(current()));
  return true;
}

}  // namespace kv::deeplink

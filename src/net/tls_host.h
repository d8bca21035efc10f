// The host-name check that Windows' TLS (Schannel) leaves out when certificate checks are off.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kv::net {

#ifdef _WIN32
// After the handshake of `handle`'s current connection: false when the peer's certificate does not
// name the host of `url`, whatever else is wrong with it; true for a connection without TLS.
bool tls_certificate_names_host(CURL* handle, const std::string& url);
#endif

}  // namespace kv::net

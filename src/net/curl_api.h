// libcurl's entry points as the HTTP client calls them.
//
// On Linux the library is loaded by the first transfer, not with the program: with it come
// OpenSSL, GnuTLS, the LDAP, SSH and RTMP clients and their start-up code, some 4.5 MiB resident
// in the UI process from the moment they are mapped, for a client that no page needs before it
// checks for an update. On Windows libcurl is linked statically and these are its own functions.
#pragma once

#include <curl/curl.h>

#include "common/result.h"

namespace kv::net {

struct CurlApi {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// libcurl, loaded and initialised for the process on the first call (thread-safe); later calls
// return the same table, or the same error when the library could not be loaded.
Result<const CurlApi*> curl_api();

}  // namespace kv::net

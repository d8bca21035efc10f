/*
 * Builds the table of libcurl functions once per process and hands out a pointer to it. load()
 * fills the table, from linked functions on Windows and by symbol look-up elsewhere; curl_api()
 * then runs the global initialisation before any caller can see the table.
 */
#include "net/curl_api.h"

#include "common/shared_library.h"

namespace kv::net {

namespace {

struct Loaded {
  CurlApi api;
  decltype(&curl_global_init) global_init;
};

#ifdef _WIN32

Result<Loaded> load() {
  // Positional: the order must match the fields of CurlApi.
  return Loaded{{&curl_easy_init, &curl_easy_cleanup, &curl_easy_setopt, &curl_easy_getinfo,
                 &curl_easy_perform, &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all},
                &curl_global_init};
}

#else

// The soname that the build's libcurl carries (and the package depends on).
constexpr const char* kLibrary = "libcurl.so.4";

Result<Loaded> load() {
  auto library = SharedLibrary::open(kLibrary);
  if (!library) return fail(library.error());
  Loaded loaded{};
  CurlApi& api = loaded.api;
  // All look-ups run while the list is built; the loop then reports the first failure in list
  // order.
  for (auto found :
       {library->find("curl_global_init", loaded.global_init), library->find("curl_easy_init", api.easy_init),
        library->find("curl_easy_cleanup", api.easy_cleanup),
        library->find("curl_easy_setopt", api.easy_setopt),
        library->find("curl_easy_getinfo", api.easy_getinfo),
        library->find("curl_easy_perform", api.easy_perform),
        library->find("curl_easy_strerror", api.easy_strerror),
        library->find("curl_slist_append", api.slist_append),
        library->find("curl_slist_free_all", api.slist_free_all)})
    if (!found) return fail(found.error());
  return loaded;
}

#endif

}  // namespace

Result<const CurlApi*> curl_api() {
  // A static local is initialised once even under concurrent calls, and it keeps a failure too, so
  // loading is not retried.
  static const Result<Loaded> loaded = [] {
    auto library = load();
    if (library) library->global_init(CURL_GLOBAL_DEFAULT);
    return library;
  }();
  if (!loaded) return fail(loaded.error());
  return &loaded->api;
}

}  // namespace kv::net

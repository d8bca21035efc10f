/*
 * Supplies the table of libzip functions, filled by one of two load() variants chosen at compile
 * time and kept by zip_api() for the life of the process. The Windows variant takes the addresses
 * of linked functions and cannot fail. The other opens the library by name and looks up each
 * symbol, and a single missing one fails the whole table.
 */
#include "updater/zip_api.h"

#include "common/shared_library.h"

namespace kv::updater {

namespace {

#ifdef _WIN32

Result<ZipApi> load() {
  // The initialisers are positional, so their order must follow the fields of ZipApi.
  return ZipApi{&zip_error_init,
                &zip_error_fini,
                &zip_error_strerror,
                &zip_source_filep_create,
                &zip_source_free,
                &zip_open_from_source,
                &zip_discard,
                &zip_strerror,
                &zip_get_num_entries,
                &zip_get_name,
                &zip_file_get_external_attributes,
                &zip_fopen_index,
                &zip_fread,
                &zip_fclose,
                &zip_file_strerror};
}

#else

// The soname that the build's libzip carries (and the package depends on).
constexpr const char* kLibrary = "libzip.so.4";

Result<ZipApi> load() {
  auto library = SharedLibrary::open(kLibrary);
  if (!library) return fail(library.error());
  ZipApi api{};
  // Building the braced list runs all the lookups, in order, before the loop body starts; the loop
  // then reports the first failure. A partly filled table is never returned.
  for (auto found :
       {library->find("zip_error_init", api.error_init), library->find("zip_error_fini", api.error_fini),
        library->find("zip_error_strerror", api.error_strerror),
        library->find("zip_source_filep_create", api.source_filep_create),
        library->find("zip_source_free", api.source_free),
        library->find("zip_open_from_source", api.open_from_source),
        library->find("zip_discard", api.discard), library->find("zip_strerror", api.archive_strerror),
        library->find("zip_get_num_entries", api.get_num_entries),
        library->find("zip_get_name", api.get_name),
        library->find("zip_file_get_external_attributes", api.file_get_external_attributes),
        library->find("zip_fopen_index", api.fopen_index), library->find("zip_fread", api.file_read),
        library->find("zip_fclose", api.file_close), library->find("zip_file_strerror", api.file_strerror)})
    if (!found) return fail(found.error());
  return api;
}

#endif

}  // namespace

Result<const ZipApi*> zip_api() {
  // A failure is kept as well, so a later call does not try to open the library again. Callers get
  // a pointer into this static and must not free it.
  static const Result<ZipApi> loaded = load();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace kv::updater

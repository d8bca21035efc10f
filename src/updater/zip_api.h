// libzip's entry points as the package reader calls them. On Linux the library is opened by the
// first archive, not with the program: it brings OpenSSL along, about 1.5 MiB resident from the
// moment it is mapped, for a reader that runs only when an update is installed. On Windows libzip
// is linked statically and these are its own functions.
#pragma once

#include <zip.h>

#include "common/result.h"

namespace kv::updater {

struct ZipApi {
  decltype(&zip_error_init) error_init;
  decltype(&zip_error_fini) error_fini;
  decltype(&zip_error_strerror) error_strerror;
  decltype(&zip_source_filep_create) source_filep_create;
  decltype(&zip_source_free) source_free;
  decltype(&zip_open_from_source) open_from_source;
  decltype(&zip_discard) discard;
  decltype(&zip_strerror) archive_strerror;
  decltype(&zip_get_num_entries) get_num_entries;
  decltype(&zip_get_name) get_name;
  decltype(&zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&zip_fopen_index) fopen_index;
  decltype(&zip_fread) file_read;
  decltype(&zip_fclose) file_close;
  decltype(&zip_file_strerror) file_strerror;
};

// libzip, opened on the first call (thread-safe); later calls return the same table, or the same
// error when the library could not be opened.
Result<const ZipApi*> zip_api();

}  // namespace kv::updater

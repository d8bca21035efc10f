#include "common/shared_library.h"

#ifndef _WIN32

#include <dlfcn.h>

namespace kv {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // Local: the library's symbols stay out of the program's global scope, where they could stand in
  // for another library's of the same name.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return fail(why ? why : std::string("cannot open ") + soname);
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::symbol(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace kv

#endif

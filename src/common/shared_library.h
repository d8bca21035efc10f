// A shared library that the program opens when it first needs it instead of linking it: a library
// that is linked is mapped, relocated and started with the program, and some bring large
// dependencies (OpenSSL, GnuTLS) that cost resident memory from the first moment. POSIX only; on
// Windows such libraries are linked statically.
//
//   auto library = SharedLibrary::open("libexample.so.1");
//   if (!library) return fail(library.error());
//   if (auto found = library->find("example_init", api.init); !found) return fail(found.error());
#pragma once

#ifndef _WIN32

#include <string>

#include "common/result.h"

namespace kv {

class SharedLibrary {
 public:
  // Opens the library by its soname, for the life of the process (it is never closed: what it
  // handed out may be in use until the end). The error is the dynamic loader's text.
  static Result<SharedLibrary> open(const char* soname);

  // Looks `name` up into `function`; the error names the library and the function.
  template <typename Function>
  Result<void> find(const char* name, Function& function) const {
    void* address = symbol(name);
    if (!address) return fail(soname_ + " lacks " + name);
    function = reinterpret_cast<Function>(address);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace kv

#endif

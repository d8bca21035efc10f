# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DKESTRAVO_WINDOWS_PREFIX=<deps>
# KESTRAVO_WINDOWS_PREFIX is the folder scripts/windows-deps prints: the cross-built libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_kv_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kv_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kv_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_kv_host}-windres)
set(CMAKE_AR ${_kv_host}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kv_host}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects read this file again without the cache: keep the prefix in the environment.
if(KESTRAVO_WINDOWS_PREFIX)
  set(ENV{KESTRAVO_WINDOWS_PREFIX} "${KESTRAVO_WINDOWS_PREFIX}")
endif()
set(_kv_prefix "$ENV{KESTRAVO_WINDOWS_PREFIX}")

set(CMAKE_FIND_ROOT_PATH /usr/${_kv_host} ${_kv_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the cross-built libraries only, with what a static link needs.
if(_kv_prefix)
  set(ENV{PKG_CONFIG_LIBDIR} "${_kv_prefix}/lib/pkgconfig:${_kv_prefix}/share/pkgconfig:/usr/${_kv_host}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_kv_host}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)
# One self-contained executable: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

// A system library opened on the first call into it (dlopen), so that the
// program starts without the dynamic loader mapping it and everything it
// pulls in. Used by the files that forward a library's functions to it
// (gui/window_libraries_posix.cpp, raster/shaping_libraries_posix.cpp):
// each function is defined there with its header's signature and calls the
// library's symbol, found once.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <type_traits>

namespace base {

// One library, opened when constructed (make it a function-local static:
// opened once, thread-safe, kept for the process). A library or symbol that
// cannot be found is reported once on stderr, since the caller's own error
// (no window, no text) cannot name it, and Find answers nullptr.
class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname)
      : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) std::fprintf(stderr, "cannot load %s: %s\n", soname, dlerror());
  }
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  void* Find(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    void* sym = dlsym(handle_, name);
    if (sym == nullptr) std::fprintf(stderr, "cannot load %s: no %s\n", soname_, name);
    return sym;
  }

 private:
  const char* soname_;
  void* handle_;
};

// What a function of a library that could not be loaded returns: zero.
template <typename R>
R Missing() {
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace base

// Defines `name` (C linkage, the header's signature) forwarding to the same
// symbol of library() (a function returning a const LazyLibrary&).
#define HUB_LAZY_FORWARD(library, ret, name, params, args)                             \
  extern "C" ret name params {                                                         \
    static auto* const f = reinterpret_cast<decltype(&::name)>(library().Find(#name)); \
    if (f == nullptr) return base::Missing<ret>();                                     \
    return f args;                                                                     \
  }

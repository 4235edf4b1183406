// A system library opened on the first call into it (dlopen), so that the
// program starts without the dynamic loader mapping it and everything it
// pulls in. Used by the files that forward a library's functions to it
// (gui/window_libraries_posix.cpp, raster/shaping_libraries_posix.cpp,
// broker/mosquitto_libraries_posix.cpp): each function is defined there
// with its header's signature and calls the library's symbol, found once.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <type_traits>

namespace base {

// One library, opened when constructed (make it a function-local static:
// opened once, thread-safe, kept for the process). A library or symbol that
// cannot be found is reported once on stderr, since the caller's own error
// (no window, no text) cannot always name it; Find then answers nullptr and
// Error() says why.
class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname)
      : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) fail(dlerror());
  }
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Thread-safe once the library is constructed; the reason for a missing
  // symbol is written before the first caller can read it.
  void* Find(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    void* sym = dlsym(handle_, name);
    if (sym == nullptr) std::fprintf(stderr, "cannot load %s: no %s\n", soname_, name);
    return sym;
  }
  const std::string& Error() const { return error_; }

 private:
  void fail(const char* why) {
    error_ = std::string("cannot load ") + soname_ + ": " + (why ? why : "unknown error");
    std::fprintf(stderr, "%s\n", error_.c_str());
  }

  const char* soname_;
  void* handle_;
  std::string error_ = "library function missing";
};

// What a function of a library that could not be loaded returns: nothing,
// the reason for a text, else zero (null, false).
template <typename R>
R Missing(const LazyLibrary& lib) {
  if constexpr (std::is_same_v<R, const char*>) {
    return lib.Error().c_str();
  } else if constexpr (!std::is_void_v<R>) {
    return R{};
  }
}

}  // namespace base

// Defines `const base::LazyLibrary& accessor()`, opening soname on its first
// call.
#define HUB_LAZY_LIBRARY(accessor, soname)      \
  const base::LazyLibrary& accessor() {         \
    static const base::LazyLibrary lib(soname); \
    return lib;                                 \
  }

// Defines `name` (C linkage, the header's signature) forwarding to the same
// symbol of library() (a function returning a const LazyLibrary&); missing
// is the stand-in's template (base::Missing or the library's own).
#define HUB_LAZY_FORWARD_OR(library, missing, ret, name, params, args)                 \
  extern "C" ret name params {                                                         \
    static auto* const f = reinterpret_cast<decltype(&::name)>(library().Find(#name)); \
    if (f == nullptr) return missing<ret>(library());                                  \
    return f args;                                                                     \
  }
#define HUB_LAZY_FORWARD(library, ret, name, params, args) \
  HUB_LAZY_FORWARD_OR(library, base::Missing, ret, name, params, args)

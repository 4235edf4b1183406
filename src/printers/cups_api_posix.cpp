#include <dlfcn.h>

#include <string>

#include "printers/cups_api.h"

namespace printers {
namespace {

std::string& LoadError() {
  static std::string* error = new std::string();  // read until exit
  return *error;
}

// Stand-ins for a library that could not be loaded.
ipp_status_t Unavailable() { return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE; }
const char* UnavailableText() { return LoadError().c_str(); }
const char* NoServer() { return "localhost"; }

}  // namespace

const CupsApi& Cups() {
  static const CupsApi api = [] {
    CupsApi a;
    void* lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    const char* why = lib ? nullptr : dlerror();
    bool ok = lib != nullptr;
    CupsApi loaded;
#define HUB_CUPS_LOAD(name)                                   \
  if (ok) {                                                   \
    void* sym = dlsym(lib, #name);                            \
    if (sym == nullptr) {                                     \
      ok = false;                                             \
      LoadError() = "cannot load libcups: no " #name;         \
    } else {                                                  \
      loaded.name = reinterpret_cast<decltype(&::name)>(sym); \
    }                                                         \
  }
    HUB_CUPS_FUNCTIONS(HUB_CUPS_LOAD)
#undef HUB_CUPS_LOAD
    if (ok) return loaded;  // the library stays loaded for the process
    if (why) LoadError() = std::string("cannot load libcups: ") + why;
    a.cupsLastError = &Unavailable;
    a.cupsLastErrorString = &UnavailableText;
    a.cupsServer = &NoServer;
    return a;
  }();
  return api;
}

}  // namespace printers

// hub_pdf_render on Linux: the renderer module (varend-hub-pdf.so), opened
// on the first PDF document. It is looked for beside the program (the build
// tree, where tests and benchmarks find a copy beside them) and then where
// the installed program's module goes, relative to the program
// (<prefix>/bin/varend-hub and <prefix>/lib/varend-hub/varend-hub-pdf.so).
// Only those two places: the search path (LD_LIBRARY_PATH) does not choose
// the code that reads outside documents.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/library_posix.h"
#include "raster/pdf.h"
#include "raster/pdf_renderer.h"

namespace {

constexpr const char* kModule = "varend-hub-pdf.so";

// The module's path, or empty when neither place holds it.
std::string FindModule() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  for (const std::string& candidate :
       {dir + kModule, dir + "../" HUB_PDF_MODULE_DIR "/" + kModule}) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return {};
}

// The module, opened once for the process (never closed).
struct Renderer {
  Renderer() {
    if (path.empty()) return;
    library.emplace(path.c_str());
    render = reinterpret_cast<decltype(&::hub_pdf_render)>(library->Find("hub_pdf_render"));
  }
  // A missing module is this build's (none was built or installed); one
  // that is there but cannot be loaded says why.
  std::string Why() const {
    return library ? library->Error() : std::string("PDF rendering is not in this build");
  }

  const std::string path = FindModule();
  std::optional<base::LazyLibrary> library;
  decltype(&::hub_pdf_render) render = nullptr;
};

const Renderer& TheRenderer() {
  static const Renderer* const renderer = new Renderer;  // lives as long as the module
  return *renderer;
}

}  // namespace

void raster::PreloadPdf() { (void)TheRenderer(); }

extern "C" int hub_pdf_render(const char* data, size_t size, int width, int band_rows,
                              long long max_pixels, HubPdfSelect select, HubPdfEach each,
                              void* context, char* error, size_t error_size) {
  const Renderer* const renderer = &TheRenderer();
  if (renderer->render == nullptr) {
    if (error != nullptr && error_size > 0)
      std::snprintf(error, error_size, "%s", renderer->Why().c_str());
    return kHubPdfUnavailable;
  }
  return renderer->render(data, size, width, band_rows, max_pixels, select, each, context, error,
                          error_size);
}

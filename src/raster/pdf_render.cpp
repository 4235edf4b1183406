// Poppler's C++ interface (poppler-cpp) as the page renderer: Splash at a
// resolution that makes the page's width the printer's, antialiased as
// pdftoppm renders. The same in both builds (the Windows build's Poppler is
// the Linux build's version, cross-built: scripts/windows-poppler). On Linux
// this file alone is the module varend-hub-pdf.so: it uses nothing of the
// hub's (pdf_renderer.h).
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "raster/pdf_renderer.h"

namespace {

// Poppler writes its complaints about a document to stderr; the cause of
// a refused document reaches the caller in the error instead.
void QuietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

struct Refusal {
  std::string why;
};

Refusal Damaged(const std::string& why) { return {"damaged PDF document: " + why}; }

// The body of hub_pdf_render: a Refusal on a document that cannot be
// printed, the callbacks' stop as kHubPdfStopped.
int Render(const char* data, size_t size, int width, int band_rows, long long max_pixels,
           HubPdfSelect select, HubPdfEach each, void* context, Refusal& refusal) {
  QuietPoppler();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  if (!doc) {
    refusal = Damaged("it cannot be read");
    return kHubPdfRefused;
  }
  if (doc->is_locked()) {
    refusal = {"the PDF document is encrypted: it cannot be printed without its password"};
    return kHubPdfRefused;
  }
  const int count = doc->pages();
  if (count < 1) {
    refusal = Damaged("it has no pages");
    return kHubPdfRefused;
  }
  const int* selected = nullptr;
  size_t selected_count = 0;
  if (select(context, count, &selected, &selected_count) != 0) return kHubPdfStopped;

  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xffffffff);
  std::vector<std::uint8_t> gray;
  for (size_t i = 0; i < selected_count; ++i) {
    const int number = selected[i];
    const std::string name = "page " + std::to_string(number);
    std::unique_ptr<poppler::page> page(
        number >= 1 && number <= count ? doc->create_page(number - 1) : nullptr);
    if (!page) {
      refusal = Damaged(name + " cannot be read");
      return kHubPdfRefused;
    }
    // The page as shown: its crop box, turned as the document turns it.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const bool turned = page->orientation() == poppler::page::landscape ||
                        page->orientation() == poppler::page::seascape;
    const double w_pt = turned ? box.height() : box.width();
    const double h_pt = turned ? box.width() : box.height();
    if (!(w_pt > 0) || !(h_pt > 0)) {
      refusal = Damaged(name + " has no size");
      return kHubPdfRefused;
    }
    const double dpi = width * 72.0 / w_pt;
    // Rounded up, as pdftoppm sizes a page: a part row is drawn.
    const double rows = std::ceil(h_pt * dpi / 72.0 - 1e-6);
    if (rows < 1 || rows * width > static_cast<double>(max_pixels)) {
      refusal = {name + " too long for the paper: " + std::to_string(width) + "x" +
                 std::to_string(std::llround(rows)) + " pixels (at most " +
                 std::to_string(max_pixels / 1000000) + " megapixels)"};
      return kHubPdfRefused;
    }
    const int height = static_cast<int>(rows);
    // Drawn in bands, so that Poppler's own bitmap, in whatever pixel
    // format it draws, is a band's. Rows Poppler did not draw stay white.
    for (int top = 0; top < height; top += band_rows) {
      const int band = std::min(band_rows, height - top);
      gray.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(band), 255);
      const poppler::image img = renderer.render_page(page.get(), dpi, dpi, 0, top, width, band);
      if (!img.is_valid() || img.width() < 1 || img.height() < 1) {
        refusal = Damaged(name + " cannot be rendered");
        return kHubPdfRefused;
      }
      const int copy_w = std::min(width, img.width());
      const int copy_h = std::min(band, img.height());
      const auto* src_data = reinterpret_cast<const std::uint8_t*>(img.const_data());
      for (int y = 0; y < copy_h; ++y) {
        const auto* src = src_data + static_cast<std::size_t>(y) *
                                         static_cast<std::size_t>(img.bytes_per_row());
        std::copy(src, src + copy_w, gray.begin() + static_cast<std::ptrdiff_t>(y) * width);
      }
      if (each(context, number, top, height, width, band, gray.data()) != 0) return kHubPdfStopped;
    }
  }
  return kHubPdfDone;
}

}  // namespace

extern "C" int hub_pdf_render(const char* data, size_t size, int width, int band_rows,
                              long long max_pixels, HubPdfSelect select, HubPdfEach each,
                              void* context, char* error, size_t error_size) {
  Refusal refusal;
  int result = kHubPdfRefused;
  // Nothing thrown leaves the module: Poppler's and the page buffer's
  // allocations are the ones that can throw.
  try {
    result = Render(data, size, width, std::max(1, band_rows), max_pixels, select, each, context,
                    refusal);
  } catch (const std::bad_alloc&) {
    refusal = {"PDF document too large to render: out of memory"};
  } catch (...) {
    refusal = Damaged("it cannot be rendered");
  }
  if (result == kHubPdfRefused && error != nullptr && error_size > 0)
    std::snprintf(error, error_size, "%s", refusal.why.c_str());
  return result;
}

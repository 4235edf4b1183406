// Poppler's C++ interface (poppler-cpp) as the page renderer: Splash at a
// resolution that makes the page's width the printer's, antialiased as
// pdftoppm renders. The same in both builds (the Windows build's Poppler is
// the Linux build's version, cross-built: scripts/windows-poppler).
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "raster/decode.h"
#include "raster/pdf.h"

namespace raster {
namespace {

// Rows drawn at once: a whole A4 page at 1200 dots wide and less, several
// bands for a long receipt.
constexpr int kBandRows = 2048;

base::Error Damaged(std::string_view why) {
  return base::Error("damaged PDF document: " + std::string(why), base::ErrorKind::kPayloadInvalid);
}

// Poppler writes its complaints about a document to stderr; the cause of
// a refused document reaches the caller in the error instead.
void QuietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

}  // namespace

base::Status ForEachPdfPage(std::string_view file, int width, std::string_view pages,
                            const std::function<base::Status(const GrayPage&)>& each) {
  if (!file.starts_with("%PDF-") && file.substr(0, 1024).find("%PDF-") == std::string_view::npos)
    return base::Fail("not a PDF document", base::ErrorKind::kPayloadInvalid);
  if (file.size() > static_cast<std::size_t>(INT_MAX))
    return base::Fail("PDF document too large", base::ErrorKind::kPayloadInvalid);
  if (width < kMinWidthDots || width > kMaxWidthDots)
    return base::Fail("invalid width: " + std::to_string(width) + " dots");
  QuietPoppler();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(file.data(), static_cast<int>(file.size())));
  if (!doc) return base::Fail(Damaged("it cannot be read"));
  if (doc->is_locked()) {
    return base::Fail("the PDF document is encrypted: it cannot be printed without its password",
                      base::ErrorKind::kPayloadInvalid);
  }
  const int count = doc->pages();
  if (count < 1) return base::Fail(Damaged("it has no pages"));
  auto selected = SelectPages(pages, count);
  if (!selected) return base::Fail(selected.error());

  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xffffffff);
  std::vector<std::uint8_t> gray;
  for (const int number : *selected) {
    std::unique_ptr<poppler::page> page(doc->create_page(number - 1));
    if (!page) return base::Fail(Damaged("page " + std::to_string(number) + " cannot be read"));
    // The page as shown: its crop box, turned as the document turns it.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const bool turned = page->orientation() == poppler::page::landscape ||
                        page->orientation() == poppler::page::seascape;
    const double w_pt = turned ? box.height() : box.width();
    const double h_pt = turned ? box.width() : box.height();
    if (!(w_pt > 0) || !(h_pt > 0))
      return base::Fail(Damaged("page " + std::to_string(number) + " has no size"));
    const double dpi = width * 72.0 / w_pt;
    // Rounded up, as pdftoppm sizes a page: a part row is drawn.
    const double rows = std::ceil(h_pt * dpi / 72.0 - 1e-6);
    if (rows < 1 || rows * width > static_cast<double>(kMaxPixels)) {
      return base::Fail("page " + std::to_string(number) +
                            " too long for the paper: " + std::to_string(width) + "x" +
                            std::to_string(std::llround(rows)) + " pixels (at most 100 megapixels)",
                        base::ErrorKind::kPayloadInvalid);
    }
    const int height = static_cast<int>(rows);
    // Drawn in bands of kBandRows, so that Poppler's own bitmap, in
    // whatever pixel format it draws, is a band's and the page is held
    // once, as gray. Rows Poppler did not draw stay white.
    gray.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    for (int top = 0; top < height; top += kBandRows) {
      const int band = std::min(kBandRows, height - top);
      const poppler::image img = renderer.render_page(page.get(), dpi, dpi, 0, top, width, band);
      if (!img.is_valid() || img.width() < 1 || img.height() < 1)
        return base::Fail(Damaged("page " + std::to_string(number) + " cannot be rendered"));
      const int copy_w = std::min(width, img.width());
      const int copy_h = std::min(band, img.height());
      const auto* data = reinterpret_cast<const std::uint8_t*>(img.const_data());
      for (int y = 0; y < copy_h; ++y) {
        const auto* src = data + static_cast<std::size_t>(y) *
                                     static_cast<std::size_t>(img.bytes_per_row());
        std::copy(src, src + copy_w, gray.begin() + static_cast<std::ptrdiff_t>(top + y) * width);
      }
    }
    GrayPage out{number, width, height, gray};
    if (auto ok = each(out); !ok) return ok;
  }
  return {};
}

}  // namespace raster

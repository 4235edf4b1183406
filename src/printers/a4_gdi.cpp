/*
 * Prints a PDF by rendering it to gray bands and stretching those onto a printer's page through a
 * GdiSurface. PrintPdfThroughGdi first proves the document readable, then turns the options into
 * device settings, then opens the surface, so bad input is refused before a document is started.
 * The page's scale and position are worked out at its first band and kept in local variables for
 * the bands that follow. Once the surface is open, a failure leads to Abort before the error is
 * returned.
 */
#include "printers/a4_gdi.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "base/log.h"
#include "raster/pdf.h"
#include "raster/raster.h"

namespace printers {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  // Texts of different length are unequal. The casts matter because tolower is undefined for a
  // negative char.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

base::Error NotOffered(const char* option, const std::string& value,
                       const std::vector<std::string>& offered) {
  std::string text = std::string(option) + " " + base::log::Quote(value) +
                     " is not offered by the printer: it offers ";
  // An empty list reads "it offers none" instead of ending in nothing.
  if (offered.empty()) text += "none";
  for (std::size_t i = 0; i < offered.size(); ++i) text += (i ? ", " : "") + offered[i];
  return base::Error(text, base::ErrorKind::kPayloadInvalid);
}

}  // namespace

base::Result<GdiDevMode> GdiDevModeFor(const A4Options& options,
                                       const std::vector<DevicePaper>& papers,
                                       const std::vector<DeviceBin>& bins) {
  GdiDevMode m;
  if (options.copies) m.copies = static_cast<std::int16_t>(*options.copies);
  if (options.sides) {
    // A sides word DuplexMode does not know gives 0 and leaves the driver's own duplex setting.
    if (const std::int16_t d = DuplexMode(*options.sides)) m.duplex = d;
  }
  if (options.orientation) m.orientation = *options.orientation == "landscape" ? 2 : 1;
  if (options.color) m.color = *options.color == "color" ? 2 : 1;
  if (options.media) {
    const std::string want = MediaName(*options.media);
    std::vector<std::string> offered;
    for (const DevicePaper& p : papers) {
      // Two chances to match: by media name, so "letter" finds paper id 1, or by the driver's own
      // name, so "receipt 80MM" finds "Receipt 80mm". The first paper that matches either way is
      // taken.
      if (SameText(PaperMedia(p), want) || SameText(p.name, *options.media)) {
        m.paper_size = static_cast<std::int16_t>(p.id);
        break;
      }
      // Collected for the refusal text; the list is complete only when no paper matched, which is
      // when it is used.
      offered.push_back(p.name.empty() ? PaperMedia(p) : p.name);
    }
    if (!m.paper_size) return base::Fail(NotOffered("media", *options.media, offered));
  }
  if (options.tray) {
    std::vector<std::string> offered;
    for (const DeviceBin& b : bins) {
      if (SameText(b.name, *options.tray)) {
        m.default_source = static_cast<std::int16_t>(b.id);
        break;
      }
      offered.push_back(b.name);
    }
    // Tests whether the optional is set, not its value, so a bin whose id is 0 still counts as
    // found.
    if (!m.default_source) return base::Fail(NotOffered("tray", *options.tray, offered));
  }
  return m;
}

int GdiBandRows(int width, int height, std::size_t budget) {
  const std::size_t row = static_cast<std::size_t>(std::max(width, 1));
  const std::size_t rows = budget / row;
  // 16 MiB over 4096-dot rows gives 4096 rows; a budget of 100 bytes over 5000-dot rows gives 0,
  // raised to 1 so that printing still advances. Raising height to at least 1 keeps the clamp's
  // bounds in order.
  return static_cast<int>(
      std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(std::max(height, 1))));
}

base::Result<std::string> PrintPdfThroughGdi(std::string_view pdf, const std::string& printer,
                                             const A4Options& options, PrinterDevice& device,
                                             GdiSurface& surface, std::size_t band_budget) {
  // The document is read (and its page selection checked) before the
  // printer is asked anything, so that a bad payload prints nothing.
  // Its first band, a dot wide, is enough: it stops there.
  bool readable = false;
  if (auto ok = raster::ForEachPdfBand(pdf, 1, options.pages.value_or(""), 1,
                                       [&](const raster::PdfBand&) -> base::Status {
                                         // The flag tells the deliberate stop below from a real
                                         // error: both make ForEachPdfBand return a failure, but a
                                         // real one that comes before the first band leaves
                                         // readable false.
                                         readable = true;
                                         return base::Fail("read");
                                       });
      !readable) {
    return base::Fail(ok.error());
  }
  auto mode = GdiDevModeFor(options, device.Papers(printer), surface.Bins(printer));
  if (!mode) return base::Fail(mode.error());
  auto page = surface.Open(printer, *mode, "hub A4 document");
  if (!page) return base::Fail(page.error());
  if (page->width < 1 || page->height < 1) {
    // Open has already started the document, so it must be aborted here. Returning also keeps a
    // zero width from the division that follows.
    surface.Abort();
    return base::Fail("printer " + base::log::Quote(printer) + " has no printable area");
  }
  // Rendered at the printable width (at most the renderer's widest), each
  // page then stretched onto the area it fits in, centred.
  const int render_width = std::min(page->width, raster::kMaxWidthDots);
  // Device dots per rendered dot: a page 9600 dots wide rendered at 4096 gives 2.34375.
  const double scale = static_cast<double>(page->width) / render_width;
  double fit = 1;  // render dots to device dots, for the page in hand
  int x = 0, y = 0, dest_w = 0;
  auto status = raster::ForEachPdfBand(
      pdf, render_width, options.pages.value_or(""),
      GdiBandRows(render_width, INT_MAX, band_budget),
      [&](const raster::PdfBand& b) -> base::Status {
        // A band at row 0 begins a new page, so fit, x, y and dest_w are set again before they are
        // used.
        if (b.top == 0) {
          if (auto ok = surface.StartPage(); !ok) return ok;
          // Fitted to the printable area's height too, with the same
          // aspect in device dots (dpi_y may differ from dpi_x).
          const double aspect = page->dpi_x > 0 && page->dpi_y > 0
                                    ? static_cast<double>(page->dpi_y) / page->dpi_x
                                    : 1.0;
          const double tall = b.page_height * scale * aspect;
          // Shrinks a page that is too tall, never enlarges one. On a 2400x3000 area at equal
          // resolutions, 3397 rows give a fit of about 0.883, so dest_w is 2120 and x is 140.
          fit = tall > page->height ? page->height / tall : 1.0;
          dest_w = static_cast<int>(std::lround(page->width * fit));
          x = (page->width - dest_w) / 2;
          y = static_cast<int>(std::lround((page->height - tall * fit) / 2));
        }
        const double rows_to_dots = scale * fit *
                                    (page->dpi_x > 0 && page->dpi_y > 0
                                         ? static_cast<double>(page->dpi_y) / page->dpi_x
                                         : 1.0);
        // Both edges are rounded from the top of the page, not from the band before, so one band's
        // bottom is the next one's top and rounding leaves no gap or overlap.
        const int y0 = y + static_cast<int>(std::lround(b.top * rows_to_dots));
        const int y1 = y + static_cast<int>(std::lround((b.top + b.rows.height) * rows_to_dots));
        // A band squeezed to under one dot is still drawn one dot high.
        if (auto ok = surface.DrawBand(x, y0, dest_w, std::max(1, y1 - y0), b.rows.width,
                                       b.rows.height, b.rows.pixels.data());
            !ok)
          return ok;
        // The page ends with the band that reaches its last row.
        if (b.top + b.rows.height < b.page_height) return {};
        return surface.EndPage();
      });
  if (!status) {
    // An open page is ended by AbortDoc with the document.
    surface.Abort();
    return base::Fail(status.error());
  }
  if (auto ok = surface.EndDoc(); !ok) {
    surface.Abort();
    return base::Fail(ok.error());
  }
  return std::string("Sent");
}

}  // namespace printers

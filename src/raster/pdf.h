// PDF documents on receipt and label printers: each page rendered (Poppler)
// at the printer's width as 8-bit gray and handed on, one page at a time,
// so that a document is never held as rasters beyond the page in hand.
//
// The functions keep no state between calls and may run on any number of
// threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "raster/raster.h"

namespace raster {

// A page as rendered: rows top to bottom, width bytes a row, 0 black and
// 255 white. The pixels belong to the renderer and last until the callback
// returns.
struct GrayPage {
  int number = 0;  // 1-based, as the document counts
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;
  std::span<const std::uint8_t> row(int y) const {
    return pixels.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                          static_cast<std::size_t>(width));
  }
};

// Reads a page selection such as "1-3,5" against a document of count
// pages: 1-based page numbers in the order given, empty selecting every
// page. Errors name the text: `pages "x": want page numbers and ranges
// such as 1-3,5`, `pages "9-12": the document has 3 pages`.
base::Result<std::vector<int>> SelectPages(std::string_view pages, int count);

// Opens file as a PDF and calls each with the selected pages in turn,
// each scaled to width pixels (its height kept in proportion). Stops at
// the first failure, each's or the renderer's. Errors: "not a PDF
// document", "the PDF document is encrypted: it cannot be printed without
// its password", "damaged PDF document: ...", the page selection's, "page
// N too long for the paper: ..." (over kMaxPixels).
base::Status ForEachPdfPage(std::string_view file, int width, std::string_view pages,
                            const std::function<base::Status(const GrayPage&)>& each);

struct PdfOptions {
  Dither dither = Dither::kFloydSteinberg;
  std::string pages;  // as SelectPages reads it
};

// The printer's bytes for the document: the selected pages one below the
// other at the profile's width, dithered, as one ESC/POS job (bands, cut
// once after the last page) or one ZPL label per page.
base::Result<std::string> RenderPdf(std::string_view file, const Profile& profile,
                                    const PdfOptions& options);

}  // namespace raster

#include "raster/pdf.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <new>

#include "base/log.h"
#include "raster/pdf_renderer.h"

namespace raster {
namespace {

base::Error BadPages(std::string_view pages, std::string_view why) {
  return base::Error("pages " + base::log::Quote(std::string(pages)) + ": " + std::string(why),
                     base::ErrorKind::kInvalidParameter);
}

// A page number of the selection: digits only, at least 1.
bool ReadNumber(std::string_view s, int& out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= 1;
}

}  // namespace

base::Result<std::vector<int>> SelectPages(std::string_view pages, int count) {
  std::vector<int> out;
  if (pages.empty()) {
    for (int p = 1; p <= count; ++p) out.push_back(p);
    return out;
  }
  const std::string_view form = "want page numbers and ranges such as 1-3,5";
  std::string_view rest = pages;
  bool outside = false;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    const std::size_t dash = item.find('-');
    int first = 0;
    int last = 0;
    if (dash == std::string_view::npos) {
      if (!ReadNumber(item, first)) return base::Fail(BadPages(pages, form));
      last = first;
    } else if (!ReadNumber(item.substr(0, dash), first) ||
               !ReadNumber(item.substr(dash + 1), last) || last < first) {
      return base::Fail(BadPages(pages, form));
    }
    if (last > count) {
      outside = true;
    } else {
      for (int p = first; p <= last; ++p) out.push_back(p);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (outside) {
    return base::Fail(BadPages(pages, "the document has " + std::to_string(count) +
                                          (count == 1 ? " page" : " pages")));
  }
  return out;
}

namespace {

// Rows drawn at once for ForEachPdfPage: a whole A4 page at 1200 dots wide
// and less, several bands for a long receipt.
constexpr int kBandRows = 2048;

// What hub_pdf_render's callbacks share: the page selection's text, the
// caller's callback and the first failure, kept here so that only plain C
// crosses into the renderer. Nothing is thrown through the renderer: each's
// exceptions stay on this side.
struct PdfCall {
  std::string_view pages;
  const std::function<base::Status(const PdfBand&)>* each = nullptr;
  std::vector<int> selected;
  base::Status failure;
};

int SelectFor(void* context, int page_count, const int** pages, size_t* count) {
  auto& call = *static_cast<PdfCall*>(context);
  auto selected = SelectPages(call.pages, page_count);
  if (!selected) {
    call.failure = base::Fail(selected.error());
    return 1;
  }
  call.selected = std::move(*selected);
  *pages = call.selected.data();
  *count = call.selected.size();
  return 0;
}

int EachFor(void* context, int number, int top, int page_height, int width, int rows,
            const uint8_t* pixels) {
  auto& call = *static_cast<PdfCall*>(context);
  const PdfBand band{top, page_height,
                     GrayPage{number, width, rows,
                              std::span(pixels, static_cast<std::size_t>(width) *
                                                    static_cast<std::size_t>(rows))}};
  try {
    call.failure = (*call.each)(band);
  } catch (const std::bad_alloc&) {
    call.failure = base::Fail("out of memory while printing page " + std::to_string(number));
  }
  return call.failure ? 0 : 1;
}

}  // namespace

base::Status ForEachPdfBand(std::string_view file, int width, std::string_view pages, int band_rows,
                            const std::function<base::Status(const PdfBand&)>& each) {
  if (!file.starts_with("%PDF-") && file.substr(0, 1024).find("%PDF-") == std::string_view::npos)
    return base::Fail("not a PDF document", base::ErrorKind::kPayloadInvalid);
  if (file.size() > static_cast<std::size_t>(INT_MAX))
    return base::Fail("PDF document too large", base::ErrorKind::kPayloadInvalid);
  if (width < kMinWidthDots || width > kMaxWidthDots)
    return base::Fail("invalid width: " + std::to_string(width) + " dots");
  PdfCall call{pages, &each, {}, {}};
  char error[512] = "";
  switch (hub_pdf_render(file.data(), file.size(), width, std::max(1, band_rows), kMaxPixels,
                         SelectFor, EachFor, &call, error, sizeof error)) {
    case kHubPdfDone: return {};
    case kHubPdfStopped: return call.failure;
    case kHubPdfUnavailable: return base::Fail(error);
    default: return base::Fail(error, base::ErrorKind::kPayloadInvalid);
  }
}

base::Status ForEachPdfPage(std::string_view file, int width, std::string_view pages,
                            const std::function<base::Status(const GrayPage&)>& each) {
  // The page is gathered from its bands and held once, as gray.
  std::vector<std::uint8_t> page;
  return ForEachPdfBand(file, width, pages, kBandRows, [&](const PdfBand& b) -> base::Status {
    const std::size_t row_bytes = static_cast<std::size_t>(width);
    if (b.top == 0) page.assign(row_bytes * static_cast<std::size_t>(b.page_height), 255);
    std::copy(b.rows.pixels.begin(), b.rows.pixels.end(),
              page.begin() + static_cast<std::ptrdiff_t>(b.top) * width);
    if (b.top + b.rows.height < b.page_height) return {};
    return each(GrayPage{b.rows.number, width, b.page_height, page});
  });
}

base::Result<std::string> RenderPdf(std::string_view file, const Profile& profile,
                                    const PdfOptions& options) {
  if (auto ok = CheckProfile(profile); !ok) return base::Fail(ok.error());
  const bool zpl = profile.language == Language::kZpl;
  // ESC/POS: the pages as one strip, cut once at its end. ZPL: a label a
  // page, each its own ^XA ... ^XZ.
  std::string out;
  std::unique_ptr<Encoder> strip;
  std::unique_ptr<Ditherer> strip_dither;
  if (!zpl) {
    strip = MakeEncoder(profile);
    strip_dither = std::make_unique<Ditherer>(profile.width_dots, options.dither, *strip);
  }
  auto done = ForEachPdfPage(
      file, profile.width_dots, options.pages, [&](const GrayPage& page) -> base::Status {
        std::unique_ptr<Encoder> label;
        std::unique_ptr<Ditherer> label_dither;
        if (zpl) {
          label = MakeEncoder(profile, page.height);
          label_dither = std::make_unique<Ditherer>(page.width, options.dither, *label);
        }
        Ditherer& d = zpl ? *label_dither : *strip_dither;
        for (int y = 0; y < page.height; ++y) d.Row(page.row(y));
        if (zpl) out += label->Finish();
        return {};
      });
  if (!done) return base::Fail(done.error());
  if (!zpl) out = strip->Finish();
  return out;
}

}  // namespace raster

/*
 * Turns a PDF into printer bytes and works out which pages a selection text means. RenderPdf
 * checks the profile, then receives the pages one at a time through a callback and feeds their
 * rows to a ditherer that writes into an encoder. ESC/POS keeps one such pair for the whole
 * document, while ZPL makes a new pair for each page.
 */
#include "raster/pdf.h"

#include <charconv>
#include <memory>

#include "base/log.h"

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
  // from_chars stops at the first odd character and accepts a minus sign, so "3x" is caught by the
  // end check and the "-3" left from "1--3" by the lower bound.
  return ec == std::errc() && end == s.data() + s.size() && out >= 1;
}

}  // namespace

// Order and repeats are kept: "3,1-2,3" gives 3, 1, 2, 3.
base::Result<std::vector<int>> SelectPages(std::string_view pages, int count) {
  std::vector<int> out;
  if (pages.empty()) {
    for (int p = 1; p <= count; ++p) out.push_back(p);
    return out;
  }
  const std::string_view form = "want page numbers and ranges such as 1-3,5";
  std::string_view rest = pages;
  // Only noted at first, so that a malformed item further on is reported instead: "9,x" on 3 pages
  // fails for its form.
  bool outside = false;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma this takes all that is left. An empty item, as in "1," or "1,,2", is refused
    // by ReadNumber.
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
    // Testing last is enough, as first is not above it, and a huge range never fills the vector.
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
          // A label's encoder is told the page's height at the start; the strip's gets none, since
          // its length depends on all the pages.
          label = MakeEncoder(profile, page.height);
          label_dither = std::make_unique<Ditherer>(page.width, options.dither, *label);
        }
        Ditherer& d = zpl ? *label_dither : *strip_dither;
        for (int y = 0; y < page.height; ++y) d.Row(page.row(y));
        // Finished inside the callback because this encoder is gone when it returns.
        if (zpl) out += label->Finish();
        return {};
      });
  if (!done) return base::Fail(done.error());
  if (!zpl) out = strip->Finish();
  return out;
}

}  // namespace raster

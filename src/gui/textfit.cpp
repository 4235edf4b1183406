#include "gui/textfit.h"

#include "base/utf8.h"

#include <vector>

namespace gui {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string Ellipsize(std::string_view text, float width, const MeasureText& measure) {
  if (measure(text) <= width) return std::string(text);
  // The ends of whole characters, shortest first.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!base::IsUtf8Continuation(text[i])) ends.push_back(i);
  }
  auto with_ellipsis = [&](std::size_t n) {
    std::string_view head = text.substr(0, n);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    return std::string(head) + std::string(kEllipsis);
  };
  // The longest prefix that fits, by bisection over the character ends.
  std::size_t lo = 0, hi = ends.size();  // ends[0, lo) fit; ends[hi, ...) do not
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (measure(with_ellipsis(ends[mid])) <= width) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0) return with_ellipsis(ends[lo - 1]);
  return measure(kEllipsis) <= width ? std::string(kEllipsis) : std::string();
}

std::vector<std::string_view> WrapAtSpaces(std::string_view text, float width,
                                           const MeasureText& measure) {
  std::vector<std::string_view> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    // The longest run of whole words from `at` that fits.
    std::size_t end = at;
    for (std::size_t next = at;;) {
      std::size_t space = text.find(' ', next);
      std::size_t word_end = space == std::string_view::npos ? text.size() : space;
      if (measure(text.substr(at, word_end - at)) > width) break;
      end = word_end;
      if (space == std::string_view::npos) break;
      next = space + 1;
    }
    if (end == at) {
      // A word wider than the row: as many whole characters as fit, one at
      // least.
      std::size_t cut = at;
      for (std::size_t i = at + 1; i <= text.size(); ++i) {
        if (i < text.size() && base::IsUtf8Continuation(text[i])) continue;
        if (cut > at && measure(text.substr(at, i - at)) > width) break;
        cut = i;
        if (i < text.size() && text[i] == ' ') break;
      }
      end = cut;
    }
    rows.push_back(text.substr(at, end - at));
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  if (rows.empty()) rows.push_back(text);
  return rows;
}

}  // namespace gui

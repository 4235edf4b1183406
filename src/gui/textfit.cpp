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

}  // namespace gui

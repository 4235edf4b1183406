// Text labels in a build without a TrueType rasteriser and PNG encoder
// (HUB_TEXT_LABELS off): every text label is refused with one clear error
// before anything is rendered, written or run. Image labels are unaffected.
#include "printers/brotherql_text.h"

namespace printers {
namespace {

base::Error Unavailable() { return base::Error("text labels are not available in this build"); }

}  // namespace

base::Status CheckFont(std::string_view) { return base::Ok(); }

base::Result<GrayImage> RenderText(const std::string&, const std::string&, const std::string&) {
  return base::Fail(Unavailable());
}

base::Result<std::string> EncodePNG(const GrayImage&) { return base::Fail(Unavailable()); }

base::Result<std::string> PrintBrotherQLText(const std::string&, const std::string&,
                                             const std::string&, const std::string&, LabelSystem&,
                                             JobTrace* trace) {
  return Unsent(trace, Unavailable());
}

}  // namespace printers

// Builds without HarfBuzz and FriBidi: text receipts are refused by name.
#include "raster/text.h"

namespace raster {
namespace {
constexpr const char* kUnavailable = "text receipts are not available in this build";
}

base::Status CheckTextOptions(const TextOptions&) { return base::Fail(kUnavailable); }

base::Result<Layout> LayOut(std::string_view, int, int, const TextOptions&) {
  return base::Fail(kUnavailable);
}

base::Result<std::string> RenderText(std::string_view, const Profile&, const TextOptions&,
                                     TextStats*) {
  return base::Fail(kUnavailable);
}

}  // namespace raster

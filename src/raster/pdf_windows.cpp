// The Windows build has no Poppler yet: every document is refused with the
// same words, before anything is printed.
#include "raster/pdf.h"

namespace raster {

base::Status ForEachPdfPage(std::string_view, int, std::string_view,
                            const std::function<base::Status(const GrayPage&)>&) {
  return base::Fail(std::string(kPdfUnavailable), base::ErrorKind::kNotSupported);
}

}  // namespace raster

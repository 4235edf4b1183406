// Builds without libjpeg: a JPEG is refused by name.
#include "raster/decode.h"

namespace raster {

base::Result<std::unique_ptr<RowSource>> OpenJpeg(std::string_view) {
  return base::Fail("JPEG images are not available in this build");
}

}  // namespace raster

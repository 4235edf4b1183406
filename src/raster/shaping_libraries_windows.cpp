// Windows builds link HarfBuzz and FriBidi: nothing to load ahead.
#include "raster/text.h"

void raster::PreloadText() {}

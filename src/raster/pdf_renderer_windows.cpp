// The Windows build links the page renderer (pdf_render.cpp): nothing to load.
#include "raster/pdf.h"

void raster::PreloadPdf() {}

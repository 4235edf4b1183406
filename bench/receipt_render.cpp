// Renders a text, picture or PDF receipt as the hub does for a receipt
// printer with the default profile (576 dots, 203 dpi, ESC/POS) and writes
// the printer's bytes: the Linux reference of the Windows text- and
// PDF-receipt tests (scripts/test-windows), and the hub's renderer alone in
// the receipt benchmark (receipt_image.sh).
//
//   receipt_render OUT text TEXT|@FILE [--zpl]
//   receipt_render OUT image|pdf FILE [--zpl]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "raster/pdf.h"
#include "raster/raster.h"
#include "raster/text.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s OUT text|image|pdf TEXT|@FILE|FILE [--zpl]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[2];
  std::string in = argv[3];
  const bool file = kind == "image" || kind == "pdf";
  if (file || in.starts_with("@")) {
    const std::string path = file ? in : in.substr(1);
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    in.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  raster::Profile profile;
  if (argc == 5 && std::string(argv[4]) == "--zpl") profile.language = raster::Language::kZpl;
  auto out = kind == "image" ? raster::RenderImage(in, profile, {})
             : kind == "pdf" ? raster::RenderPdf(in, profile, {})
                             : raster::RenderText(in, profile, {});
  if (!out) {
    std::fprintf(stderr, "render: %s\n", out.error().text().c_str());
    return 1;
  }
  std::ofstream o(argv[1], std::ios::binary);
  o.write(out->data(), static_cast<std::streamsize>(out->size()));
  return o ? 0 : 1;
}

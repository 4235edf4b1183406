// Small PDF documents written out in full (objects, cross-reference table,
// trailer), so that tests and benchmarks need no PDF tool to make them.
// Pages draw with PDF's own operators (rectangles, lines, gray fills): no
// fonts, so every renderer draws the same pixels. Pdftoppm gives the
// reference rendering of a page (poppler-utils, on POSIX systems).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/raster_decode.h"
#include "support/temp_dir.h"

namespace testsupport {

struct PdfPage {
  double width_pt = 226.77;   // 80 mm
  double height_pt = 283.46;  // 100 mm
  std::string content;        // the page's content stream
};

// trailer_extra goes into the trailer dictionary (an /Encrypt reference,
// say); extra_objects are appended as objects numbered after the pages.
inline std::string MakePdf(const std::vector<PdfPage>& pages, const std::string& trailer_extra = "",
                           const std::vector<std::string>& extra_objects = {}) {
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", pages[i].width_pt, pages[i].height_pt);
    object("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Contents " +
           std::to_string(4 + 2 * i) + " 0 R /Resources << >> >>");
    object("<< /Length " + std::to_string(pages[i].content.size()) + " >>\nstream\n" +
           pages[i].content + "\nendstream");
  }
  for (const std::string& o : extra_objects) object(o);
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R " +
         trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A receipt-like page: a black frame, bars of a few widths, a gray band
// and a diagonal line, varied by n so that pages differ.
inline PdfPage ReceiptPage(int n, double width_pt = 226.77, double height_pt = 283.46) {
  PdfPage p{width_pt, height_pt, ""};
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "0 g 4 w 10 10 %.2f %.2f re S\n"
                "20 %.2f 120 14 re f 20 %.2f %d 8 re f 20 %.2f 60 3 re f\n"
                "0.5 g 20 40 %.2f 30 re f 0 g 1.5 w 20 90 m %.2f %.2f l S\n",
                width_pt - 20, height_pt - 20, height_pt - 40, height_pt - 70, 40 + 17 * n,
                height_pt - 90, width_pt - 40, width_pt - 20, height_pt - 110);
  p.content = buf;
  return p;
}

// A document whose standard security handler asks for a user password
// that is not the empty one: opening it needs the password.
inline std::string EncryptedPdf() {
  const std::string hex32(64, 'A');
  return MakePdf({ReceiptPage(0)},
                 "/Encrypt 5 0 R /ID [<00112233445566778899aabbccddeeff> "
                 "<00112233445566778899aabbccddeeff>]",
                 {"<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + hex32 + "> /U <" +
                  hex32 + "> >>"});
}

// pdftoppm's rendering of one page of file, scaled to width, as gray.
struct Pgm {
  int width = 0, height = 0;
  std::string pixels;
};
inline Pgm Pdftoppm(const TempDir& dir, const std::string& file, int page, int width) {
  const auto in = dir / "in.pdf";
  WriteAll(in, file);
  const auto out = dir / ("p" + std::to_string(page));
  const std::string cmd = "pdftoppm -gray -singlefile -f " + std::to_string(page) + " -l " +
                          std::to_string(page) + " -scale-to-x " + std::to_string(width) +
                          " -scale-to-y -1 '" + in.string() + "' '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::istringstream s(ReadAll(out.string() + ".pgm"));
  std::string magic;
  int maxval = 0;
  Pgm p;
  s >> magic >> p.width >> p.height >> maxval;
  s.get();
  p.pixels.assign(std::istreambuf_iterator<char>(s), {});
  return p;
}

// How many pixels of rows [from, from + reference height) of got differ
// from the reference thresholded at half gray; -1 when the sizes differ.
inline int Differing(const Bitmap& got, int from, const Pgm& ref) {
  if (ref.width != got.width || from + ref.height > got.height()) return -1;
  int n = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const auto g =
          static_cast<unsigned char>(ref.pixels[static_cast<std::size_t>(y * ref.width + x)]);
      n += (g < 128) !=
           (got.rows[static_cast<std::size_t>(from + y)][static_cast<std::size_t>(x)] == 1);
    }
  return n;
}

}  // namespace testsupport

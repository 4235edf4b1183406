// PDF pages to a receipt printer's raster: the hub's renderer (Poppler
// through raster::RenderPdf, ESC/POS bands at 576 dots, dithered) against
// `pdftoppm -gray -r 203` (the same library as a command, writing gray
// PGM files) on the same 20-page document of 72 mm pages, so that both
// draw the same pixels. Each side runs in its own process, alternately;
// prints the medians, their ratio and each side's peak RSS.
//
//   pdf_render [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "raster/pdf.h"
#include "support/pdf_fixtures.h"
#include "support/temp_dir.h"

namespace {

// A page of a long receipt: the fixture's frame and bars, and 60 lines of
// bars of varied length where a receipt has its text.
testsupport::PdfPage Page(int n) {
  testsupport::PdfPage p = testsupport::ReceiptPage(n, 204.09, 841.89);
  for (int line = 0; line < 60; ++line) {
    const int y = 700 - line * 11;
    p.content += "0 g 12 " + std::to_string(y) + " " + std::to_string(40 + (line * 37 + n) % 140) +
                 " 7 re f\n";
  }
  return p;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs f in a child process: its wall time and peak resident size.
template <class F>
Run InChild(F f) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(f());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run failed\n");
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<testsupport::PdfPage> pages;
  for (int i = 0; i < 20; ++i) pages.push_back(Page(i));
  const std::string file = testsupport::MakePdf(pages);
  testsupport::TempDir dir;
  const auto in = dir / "doc.pdf";
  testsupport::WriteAll(in, file);
  const std::string out = (dir / "page").string();

  std::vector<double> hub, pages_only, tool;
  long hub_peak = 0, tool_peak = 0;
  std::size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    const Run h = InChild([&] {
      auto printed = raster::RenderPdf(file, raster::Profile{}, {});
      if (!printed) {
        std::fprintf(stderr, "render: %s\n", printed.error().text().c_str());
        return 1;
      }
      return printed->size() > 0 ? 0 : 1;
    });
    const Run g = InChild([&] {
      std::uint64_t sum = 0;
      auto st =
          raster::ForEachPdfPage(file, 576, "", [&](const raster::GrayPage& p) -> base::Status {
            sum += p.pixels[p.pixels.size() / 2];
            return {};
          });
      return st && sum > 0 ? 0 : 1;
    });
    pages_only.push_back(g.seconds);
    const Run t = InChild([&] {
      execlp("pdftoppm", "pdftoppm", "-gray", "-r", "203", in.c_str(), out.c_str(),
             static_cast<char*>(nullptr));
      return 127;
    });
    hub.push_back(h.seconds);
    tool.push_back(t.seconds);
    hub_peak = std::max(hub_peak, h.peak_kib);
    tool_peak = std::max(tool_peak, t.peak_kib);
  }
  if (auto printed = raster::RenderPdf(file, raster::Profile{}, {})) bytes = printed->size();
  const double mh = Median(hub), mt = Median(tool);
  std::printf("20 pages of 72 mm x 297 mm, %d runs each, alternately\n", runs);
  std::printf(
      "hub RenderPdf (576 dots, dithered, ESC/POS, %zu bytes): median %.1f ms, peak RSS %ld KiB\n",
      bytes, mh * 1000, hub_peak);
  std::printf("hub pages alone (ForEachPdfPage, gray, no dithering): median %.1f ms\n",
              Median(pages_only) * 1000);
  std::printf(
      "pdftoppm -gray -r 203 (PGM files):                  median %.1f ms, peak RSS %ld KiB\n",
      mt * 1000, tool_peak);
  std::printf("time ratio hub/pdftoppm %.2f, peak RSS ratio hub/pdftoppm %.2f\n", mh / mt,
              static_cast<double>(hub_peak) / static_cast<double>(tool_peak));
  return 0;
}

// Renders one text label with the default font and writes it as PNG: the
// program the label benchmark runs once per label, side by side with
// ImageMagick's convert (see label_text.sh).
//
//   label_render OUT.png TEXT            one label, as the hub makes it
//                                        (TEXT "@FILE": the text is FILE's)
//   label_render OUT.png TEXT --repeat N N labels in this process; prints
//                                        the median microseconds per label
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "printers/brotherql_text.h"

namespace {

bool RenderOnce(const std::string& text, std::string& png) {
  auto img = printers::RenderText(text, "", "");
  if (!img) {
    std::fprintf(stderr, "render: %s\n", img.error().text().c_str());
    return false;
  }
  auto enc = printers::EncodePNG(*img);
  if (!enc) {
    std::fprintf(stderr, "encode: %s\n", enc.error().text().c_str());
    return false;
  }
  png = std::move(*enc);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--repeat")) {
    std::fprintf(stderr, "usage: %s OUT.png TEXT [--repeat N]\n", argv[0]);
    return 2;
  }
  std::string text = argv[2];
  if (text.starts_with("@")) {
    std::ifstream in(text.substr(1), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", text.c_str() + 1);
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const int repeat = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
  std::string png;
  std::vector<double> micros;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!RenderOnce(text, png)) return 1;
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::ofstream(argv[1], std::ios::binary) << png;
  if (argc == 5) {
    std::sort(micros.begin(), micros.end());
    std::printf("%.1f\n", micros[micros.size() / 2]);
  }
  return 0;
}

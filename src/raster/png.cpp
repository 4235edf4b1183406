#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "raster/decode.h"
#include "raster/raster.h"

namespace raster {
namespace {

// The largest interlaced PNG decoded: its passes need the whole image.
constexpr std::int64_t kMaxInterlacedPixels = 16'000'000;

// libpng reports errors by longjmp to the jmp_buf of the call that failed;
// every call into it goes through one of the small functions below, which
// hold no object with a destructor across the setjmp.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view file;
  std::size_t pos = 0;
  char error[200] = {};
};

void OnError(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->error, sizeof s->error, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (s->file.size() - s->pos < n) png_error(png, "file ends early");
  std::memcpy(out, s->file.data() + s->pos, n);
  s->pos += n;
}

// Reads the header and sets up RGBA 8-bit rows; the number of passes.
int ReadHeader(PngState& s) {
  if (setjmp(png_jmpbuf(s.png))) return -1;
  png_set_read_fn(s.png, &s, OnRead);
  png_read_info(s.png, s.info);
  png_set_expand(s.png);
  png_set_strip_16(s.png);
  png_set_gray_to_rgb(s.png);
  png_set_add_alpha(s.png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  return passes;
}

bool ReadRow(PngState& s, png_bytep row) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_row(s.png, row, nullptr);
  return true;
}

class PngSource final : public RowSource {
 public:
  ~PngSource() override { png_destroy_read_struct(&s_.png, &s_.info, nullptr); }

  base::Status Open(std::string_view file) {
    s_.file = file;
    s_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s_, OnError, OnWarning);
    if (!s_.png) return base::Fail("out of memory for the PNG decoder");
    s_.info = png_create_info_struct(s_.png);
    if (!s_.info) return base::Fail("out of memory for the PNG decoder");
    // The header alone says how large the image is: checked before libpng
    // reads further or allocates anything for its rows.
    if (file.size() >= 24 && file.substr(12, 4) == "IHDR") {
      auto be32 = [&](std::size_t at) {
        std::int64_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(file[at + k]);
        return v;
      };
      if (auto st = CheckPixels(be32(16), be32(20)); !st) return st;
    }
    png_set_user_limits(s_.png, 0x7fffffff, 0x7fffffff);
    const int passes = ReadHeader(s_);
    if (passes < 0) return base::Fail(Corrupt(s_.error));
    const std::int64_t w = png_get_image_width(s_.png, s_.info);
    const std::int64_t h = png_get_image_height(s_.png, s_.info);
    if (auto st = CheckPixels(w, h); !st) return st;
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    rgba_.resize(static_cast<std::size_t>(w) * 4);
    if (passes > 1) {
      if (w * h > kMaxInterlacedPixels) {
        return base::Fail("interlaced PNG too large: " + std::to_string(w) + "x" +
                          std::to_string(h) +
                          " pixels (at most 16 megapixels; save it "
                          "non-interlaced)");
      }
      whole_.assign(static_cast<std::size_t>(w * h) * 4, 0);
      for (int p = 0; p < passes; ++p)
        for (std::int64_t y = 0; y < h; ++y)
          if (!ReadRow(s_, &whole_[static_cast<std::size_t>(y * w) * 4]))
            return base::Fail(Corrupt(s_.error));
    }
    return base::Ok();
  }

  base::Status Next(std::span<std::uint8_t> gray) override {
    const std::uint8_t* px = rgba_.data();
    if (!whole_.empty()) {
      px = &whole_[static_cast<std::size_t>(row_) * static_cast<std::size_t>(width_) * 4];
    } else if (!ReadRow(s_, rgba_.data())) {
      return base::Fail(Corrupt(s_.error));
    }
    ++row_;
    for (int x = 0; x < width_; ++x, px += 4) gray[x] = Luminance(px[0], px[1], px[2], px[3]);
    return base::Ok();
  }

 private:
  PngState s_;
  std::vector<std::uint8_t> rgba_;
  std::vector<std::uint8_t> whole_;  // interlaced only
  int row_ = 0;
};

}  // namespace

bool IsPng(std::string_view file) { return file.starts_with("\x89PNG\r\n\x1a\n"); }

base::Result<std::unique_ptr<RowSource>> OpenPng(std::string_view file) {
  auto src = std::make_unique<PngSource>();
  if (auto st = src->Open(file); !st) return base::Fail(st.error());
  return std::unique_ptr<RowSource>(std::move(src));
}

}  // namespace raster


#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include "raster/decode.h"
#include "raster/raster.h"

namespace raster {
namespace {

constexpr std::int64_t kMaxProgressivePixels = 16'000'000;

// libjpeg reports errors through error_exit, which must not return: it
// longjmps to the call that failed. Every call goes through one of the
// small functions below, which hold no object with a destructor across
// the setjmp. A warning (libjpeg's word for data it had to make up, such
// as the rows of a truncated file) counts as an error too: nothing made up
// is printed.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  bool created = false;
  bool damaged = false;
  char error[JMSG_LENGTH_MAX] = {};
};

void OnExit(j_common_ptr c) {
  auto* s = reinterpret_cast<JpegState*>(c->client_data);
  (*c->err->format_message)(c, s->error);
  std::longjmp(s->jump, 1);
}

void OnMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  auto* s = reinterpret_cast<JpegState*>(c->client_data);
  if (!s->damaged) (*c->err->format_message)(c, s->error);
  s->damaged = true;
}

bool Start(JpegState& s, std::string_view file) {
  if (setjmp(s.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char*>(file.data()),
               static_cast<unsigned long>(file.size()));
  jpeg_read_header(&s.cinfo, TRUE);
  const J_COLOR_SPACE in = s.cinfo.jpeg_color_space;
  s.cinfo.out_color_space = (in == JCS_CMYK || in == JCS_YCCK) ? JCS_CMYK : JCS_GRAYSCALE;
  return true;
}

bool Decompress(JpegState& s) {
  if (setjmp(s.jump)) return false;
  jpeg_start_decompress(&s.cinfo);
  return true;
}

bool ReadLine(JpegState& s, JSAMPROW row) {
  if (setjmp(s.jump)) return false;
  return jpeg_read_scanlines(&s.cinfo, &row, 1) == 1;
}

class JpegSource final : public RowSource {
 public:
  JpegSource() {
    s_.cinfo.err = jpeg_std_error(&s_.err);
    s_.err.error_exit = OnExit;
    s_.err.emit_message = OnMessage;
    s_.cinfo.client_data = &s_;
  }
  ~JpegSource() override {
    if (s_.created) jpeg_destroy_decompress(&s_.cinfo);
  }

  base::Status Open(std::string_view file) {
    if (!Start(s_, file) || s_.damaged) return base::Fail(Corrupt(s_.error));
    const std::int64_t w = s_.cinfo.image_width, h = s_.cinfo.image_height;
    if (auto st = CheckPixels(w, h); !st) return st;
    // A progressive JPEG is held whole by libjpeg while it decodes.
    if (s_.cinfo.progressive_mode && w * h > kMaxProgressivePixels) {
      return base::Fail("progressive JPEG too large: " + std::to_string(w) + "x" +
                        std::to_string(h) + " pixels (at most 16 megapixels; save it baseline)");
    }
    if (!Decompress(s_) || s_.damaged) return base::Fail(Corrupt(s_.error));
    width_ = static_cast<int>(s_.cinfo.output_width);
    height_ = static_cast<int>(s_.cinfo.output_height);
    line_.resize(static_cast<std::size_t>(width_) *
                 static_cast<std::size_t>(s_.cinfo.output_components));
    return base::Ok();
  }

  base::Status Next(std::span<std::uint8_t> gray) override {
    if (!ReadLine(s_, line_.data()) || s_.damaged)
      return base::Fail(Corrupt(s_.error[0] ? s_.error : "file ends early"));
    if (s_.cinfo.output_components == 1) {
      std::copy(line_.begin(), line_.begin() + width_, gray.begin());
      return base::Ok();
    }
    // CMYK as Adobe writes it (inverted: 255 is no ink) unless the file
    // has no Adobe marker.
    const bool inverted = s_.cinfo.saw_Adobe_marker;
    for (int x = 0; x < width_; ++x) {
      const JSAMPLE* p = &line_[static_cast<std::size_t>(x) * 4];
      auto ink = [&](int i) { return inverted ? 255u - p[i] : static_cast<unsigned>(p[i]); };
      const unsigned k = ink(3);
      auto chan = [&](int i) { return (255u - ink(i)) * (255u - k) / 255u; };
      gray[x] = Luminance(chan(0), chan(1), chan(2));
    }
    return base::Ok();
  }

 private:
  JpegState s_;
  std::vector<JSAMPLE> line_;
};

}  // namespace

base::Result<std::unique_ptr<RowSource>> OpenJpeg(std::string_view file) {
  auto src = std::make_unique<JpegSource>();
  if (auto st = src->Open(file); !st) return base::Fail(st.error());
  return std::unique_ptr<RowSource>(std::move(src));
}

}  // namespace raster

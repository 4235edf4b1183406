/*
 * Turns a PNG or JPEG image into printer commands, row by row. RenderImage pulls gray rows from a
 * decoder and pushes them into Scaler, which averages them to the printed size and centres them on
 * the paper; Ditherer then makes them black and white bits, and an Encoder collects these as
 * ESC/POS or ZPL. Each stage after the decoder holds a reference to the next or owns the output,
 * so they are built from the encoder backwards. Rows must arrive in order from the top, since
 * scaling, dithering and encoding carry state from row to row. The output is complete only after
 * Finish.
 */
#include "raster/raster.h"

#include <algorithm>
#include <cstring>

#include "raster/decode.h"

namespace raster {
namespace {

std::string Dots(std::int64_t w, std::int64_t h) {
  return std::to_string(w) + "x" + std::to_string(h) + " pixels";
}

class EscposEncoder final : public Encoder {
 public:
  // rows only sizes the buffer; 0 or less skips that. band_lines must be at least 1, because it
  // divides here, and CheckProfile sees to it.
  EscposEncoder(const Profile& p, std::int64_t rows)
      : p_(p), bytes_per_row_((p.width_dots + 7) / 8) {
    if (rows > 0) {
      // Rounded up for a short last band. At 576 dots, 100 rows and 24 lines a band, that is 5
      // bands, and 2 + 5 * 8 + 100 * 72 + 3 + 3 = 7248 bytes: reset, band headers, pixels, feed
      // and cut.
      const std::int64_t bands = (rows + p.band_lines - 1) / p.band_lines;
      out_.reserve(static_cast<std::size_t>(2 + bands * 8 + rows * bytes_per_row_ + 3 + 3));
    }
    out_ = "\x1b@";
    band_.reserve(static_cast<std::size_t>(bytes_per_row_) *
                  static_cast<std::size_t>(p.band_lines));
  }

  // The row's length is not checked: it must be bytes_per_row_, the width Flush announces, or the
  // printer would take later bytes for the wrong pixels.
  void Row(std::span<const std::uint8_t> packed) override {
    band_.insert(band_.end(), packed.begin(), packed.end());
    if (++rows_ == p_.band_lines) Flush();
  }

  // Writes the last, shorter band before feed and cut. Call it once: the output is moved out.
  std::string Finish() override {
    Flush();
    if (p_.feed_lines > 0) {
      // Split in two because "\x1bd" would be read as one hex escape: d is a hex digit too.
      out_ +=
          "\x1b"
          "d";
      out_ += static_cast<char>(p_.feed_lines);
    }
    // The length is given because the command ends in a zero byte, at which a plain literal would
    // stop.
    if (p_.cut) out_ += std::string("\x1dV\x00", 3);
    return std::move(out_);
  }

 private:
  // GS v 0 m xL xH yL yH d1...dk: one band at normal density.
  void Flush() {
    // Nothing waits when the height is a multiple of band_lines; a header announcing zero rows is
    // not sent.
    if (rows_ == 0) return;
    // Sizes go low byte first: 576 dots are 72 bytes, sent as 72, 0, and 300 rows are sent as 44,
    // 1.
    const char head[] = {0x1d,
                         'v',
                         '0',
                         0,
                         static_cast<char>(bytes_per_row_ & 0xff),
                         static_cast<char>(bytes_per_row_ >> 8),
                         static_cast<char>(rows_ & 0xff),
                         static_cast<char>(rows_ >> 8)};
    out_.append(head, sizeof head);
    out_.append(reinterpret_cast<const char*>(band_.data()), band_.size());
    band_.clear();
    rows_ = 0;
  }

  Profile p_;
  int bytes_per_row_;
  int rows_ = 0;
  std::vector<std::uint8_t> band_;
  std::string out_;
};

// ZPL's compressed hex: a run of one hex digit is written once after a
// count (G..Y for 1 to 19, g..z for 20 to 400 in steps of 20, added up),
// the rest of a row of zeros as ',' and of ones as '!', and a row equal to
// the one before as ':'.
class ZplEncoder final : public Encoder {
 public:
  // Takes only the width from the profile. The rows are kept until Finish, because the label's
  // header states their number.
  explicit ZplEncoder(const Profile& p)
      : width_(p.width_dots), bytes_per_row_((p.width_dots + 7) / 8) {}

  void Row(std::span<const std::uint8_t> packed) override {
    ++rows_;
    // The first row has none before it to repeat. After a repeat prev_ can stay as it is, being
    // equal to this row.
    if (rows_ > 1 && std::equal(packed.begin(), packed.end(), prev_.begin(), prev_.end())) {
      data_ += ':';
      return;
    }
    prev_.assign(packed.begin(), packed.end());
    static constexpr char kHex[] = "0123456789ABCDEF";
    hex_.clear();
    for (std::uint8_t b : packed) {
      hex_ += kHex[b >> 4];
      hex_ += kHex[b & 15];
    }
    std::size_t end = hex_.size();
    char fill = 0;
    // Finds where the closing run of equal digits starts; a row of one digit throughout gives npos
    // and so 0. The row must not be empty, as back() is read.
    const std::size_t last = hex_.find_last_not_of(hex_.back());
    const std::size_t tail = last == std::string::npos ? 0 : last + 1;
    // "00FF0000" ends in four zeros, so end becomes 4 and the row is written as "H0HF,". A single
    // closing digit is written as itself, which is just as short.
    if ((hex_.back() == '0' || hex_.back() == 'F') && end - tail >= 2) {
      fill = hex_.back() == '0' ? ',' : '!';
      end = tail;
    }
    for (std::size_t i = 0; i < end;) {
      std::size_t j = i;
      while (j < end && hex_[j] == hex_[i]) ++j;
      Run(hex_[i], j - i);
      i = j;
    }
    if (fill) data_ += fill;
  }

  std::string Finish() override {
    // Counts the bytes of the unpacked picture, not of the compressed text: 1000 rows of 72 bytes
    // give 72000. Multiplied in 64 bits so that a long label does not overflow.
    const std::string total = std::to_string(static_cast<std::int64_t>(bytes_per_row_) * rows_);
    std::string out = "^XA^PW" + std::to_string(width_) + "^LL" + std::to_string(rows_) +
                      "^FO0,0^GFA," + total + "," + total + "," + std::to_string(bytes_per_row_) +
                      ",";
    out += data_;
    out += "^FS^XZ\n";
    return out;
  }

 private:
  void Run(char c, std::size_t n) {
    while (n > 0) {
      // 419 is the most one pair of counts can say: z for 400 and Y for 19. A run of 45 zeros
      // becomes "hK0", 40 and 5; a single digit needs no count.
      const std::size_t take = std::min<std::size_t>(n, 419);
      if (take > 1) {
        if (take >= 20) data_ += static_cast<char>('g' + take / 20 - 1);
        if (take % 20) data_ += static_cast<char>('G' + take % 20 - 1);
      }
      data_ += c;
      n -= take;
    }
  }

  int width_;
  int bytes_per_row_;
  std::int64_t rows_ = 0;
  std::vector<std::uint8_t> prev_;
  std::string hex_;
  std::string data_;
};

// Area-average scaling of gray rows from w x h to W x H, one source row in,
// the finished output rows out, holding one row of sums.
class Scaler {
 public:
  // line_ starts white and Row writes only the W dots from pad on, so both margins stay white. pad
  // + W must not exceed paper.
  Scaler(int w, int h, int W, int H, int pad, int paper, Ditherer& out)
      : w_(w),
        h_(h),
        W_(W),
        H_(H),
        pad_(pad),
        out_(out),
        hrow_(static_cast<std::size_t>(W)),
        acc_(static_cast<std::size_t>(W)),
        line_(static_cast<std::size_t>(paper), 255) {}

  void Row(std::span<const std::uint8_t> src) {
    // Horizontal: source pixel x spans [x*W, (x+1)*W), output X spans
    // [X*w, (X+1)*w).
    if (w_ == W_) {
      std::copy(src.begin(), src.end(), hrow_.begin());
    } else {
      // Whole-number shares avoid rounding drift. From 3 pixels 30, 60, 90 to 2: the first output
      // takes 2 parts of 30 and 1 of 60, 120 in all, and 120 / 3 is 40; the second is 80. Half of
      // w_ is added so that the division rounds to the nearest.
      std::uint64_t sum = 0;
      std::int64_t X = 0, Xend = w_;
      for (std::int64_t x = 0; x < w_; ++x) {
        std::int64_t pos = x * W_;
        const std::int64_t end = pos + W_;
        while (pos < end) {
          const std::int64_t take = std::min(end, Xend) - pos;
          sum += static_cast<std::uint64_t>(src[static_cast<std::size_t>(x)]) *
                 static_cast<std::uint64_t>(take);
          pos += take;
          if (pos == Xend) {
            hrow_[static_cast<std::size_t>(X)] = static_cast<std::uint8_t>(
                (sum + static_cast<std::uint64_t>(w_) / 2) / static_cast<std::uint64_t>(w_));
            sum = 0;
            ++X;
            Xend += w_;
          }
        }
      }
    }
    // Vertical, the same over rows: source row y spans [y*H, (y+1)*H).
    std::int64_t pos = y_ * H_;
    const std::int64_t end = pos + H_;
    // When shrinking, a source row may finish no output row and its share waits in acc_. When
    // enlarging it may finish several: from 2 rows to 6, each source row gives 3.
    while (pos < end) {
      const std::int64_t take = std::min(end, Yend_) - pos;
      for (int X = 0; X < W_; ++X)
        acc_[static_cast<std::size_t>(X)] +=
            static_cast<std::uint64_t>(hrow_[static_cast<std::size_t>(X)]) *
            static_cast<std::uint64_t>(take);
      pos += take;
      if (pos == Yend_) {
        for (int X = 0; X < W_; ++X) {
          auto& a = acc_[static_cast<std::size_t>(X)];
          line_[static_cast<std::size_t>(pad_ + X)] = static_cast<std::uint8_t>(
              (a + static_cast<std::uint64_t>(h_) / 2) / static_cast<std::uint64_t>(h_));
          a = 0;
        }
        out_.Row(line_);
        Yend_ += h_;
      }
    }
    // After h_ source rows the position is h_ * H_, the end of the last output row, so nothing is
    // left over and no closing call is needed.
    ++y_;
  }

 private:
  std::int64_t w_, h_, W_, H_;
  int pad_;
  Ditherer& out_;
  std::vector<std::uint8_t> hrow_;
  std::vector<std::uint64_t> acc_;
  std::vector<std::uint8_t> line_;
  std::int64_t y_ = 0;
  // Where the first output row ends. Reads h_, which is declared above and therefore already set.
  std::int64_t Yend_ = h_;
};

}  // namespace

base::Result<Dither> ParseDither(std::string_view name) {
  if (name == "floyd_steinberg") return Dither::kFloydSteinberg;
  if (name == "atkinson") return Dither::kAtkinson;
  if (name == "threshold") return Dither::kThreshold;
  return base::Fail("invalid dither: want floyd_steinberg, atkinson or threshold");
}

base::Result<Language> ParseLanguage(std::string_view name) {
  if (name == "escpos") return Language::kEscpos;
  if (name == "zpl") return Language::kZpl;
  return base::Fail("invalid language: want escpos or zpl");
}

std::string_view LanguageName(Language l) { return l == Language::kZpl ? "zpl" : "escpos"; }

// Reports the first field out of range. These limits carry the encoders: band_lines divides and
// must fit two bytes, and feed_lines is sent as a single byte.
base::Status CheckProfile(const Profile& p) {
  auto range = [](std::string_view what, int v, int lo, int hi) -> base::Status {
    if (v >= lo && v <= hi) return base::Ok();
    return base::Fail("invalid " + std::string(what) + ": want " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", got " + std::to_string(v));
  };
  if (auto s = range("width", p.width_dots, kMinWidthDots, kMaxWidthDots); !s) return s;
  if (auto s = range("dpi", p.dpi, 100, 1200); !s) return s;
  if (auto s = range("band_lines", p.band_lines, 1, 4096); !s) return s;
  return range("feed_lines", p.feed_lines, 0, 255);
}

std::unique_ptr<Encoder> MakeEncoder(const Profile& profile, std::int64_t rows) {
  if (profile.language == Language::kZpl) return std::make_unique<ZplEncoder>(profile);
  return std::make_unique<EscposEncoder>(profile, rows);
}

Ditherer::Ditherer(int width, Dither dither, Encoder& out)
    : width_(width),
      dither_(dither),
      out_(out),
      packed_(static_cast<std::size_t>((width + 7) / 8)) {
  // Two spare cells on each side let Row write errors at x - 1 and x + 2 without checking for the
  // edges; what lands there is not read.
  for (auto& e : err_) e.assign(static_cast<std::size_t>(width) + 4, 0);
}

void Ditherer::Row(std::span<const std::uint8_t> gray) {
  // Bits are only ever set below, so the last row's must go first.
  std::fill(packed_.begin(), packed_.end(), 0);
  auto* e0 = err_[0].data() + 2;  // this row
  auto* e1 = err_[1].data() + 2;  // the next
  auto* e2 = err_[2].data() + 2;  // the one after (Atkinson)
  // Errors are stored as whole multiples: sixteenths for Floyd-Steinberg, eighths for Atkinson,
  // which passes on six of its eight and drops the rest to keep contrast.
  const int unit = dither_ == Dither::kAtkinson ? 8 : 16;
  for (int x = 0; x < width_; ++x) {
    std::int32_t v = gray[static_cast<std::size_t>(x)];
    if (dither_ != Dither::kThreshold) {
      // Round the carried error to whole levels, halves away from zero.
      const std::int32_t c = e0[x];
      // Division cuts towards zero, so negative errors are mirrored to round alike. With
      // Floyd-Steinberg, a first pixel of 100 prints black and passes on 700; the next adds 708 /
      // 16 = 44, and another 100 becomes 144, white.
      v += c >= 0 ? (c + unit / 2) / unit : -((-c + unit / 2) / unit);
    }
    const bool black = v < 128;
    if (black)
      packed_[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    const std::int32_t err = v - (black ? 0 : 255);
    if (dither_ == Dither::kFloydSteinberg) {
      e0[x + 1] += err * 7;
      e1[x - 1] += err * 3;
      e1[x] += err * 5;
      e1[x + 1] += err;
    } else if (dither_ == Dither::kAtkinson) {
      e0[x + 1] += err;
      e0[x + 2] += err;
      e1[x - 1] += err;
      e1[x] += err;
      e1[x + 1] += err;
      e2[x] += err;
    }
  }
  out_.Row(packed_);
  if (dither_ != Dither::kThreshold) {
    // The next row's errors become the current ones, and the used row is cleared to serve as the
    // one furthest ahead.
    std::rotate(std::begin(err_), std::begin(err_) + 1, std::end(err_));
    std::fill(err_[2].begin(), err_[2].end(), 0);
  }
}

bool IsJpeg(std::string_view file) { return file.starts_with("\xff\xd8\xff"); }

base::Status CheckPixels(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1)
    return base::Fail(Corrupt("empty image (" + Dots(width, height) + ")"));
  // Dividing avoids the overflow a product could have, and height is at least 1 by now. With a
  // limit of 100 and a height of 7, a width of 14 passes and 15 does not.
  if (width > kMaxPixels / height)
    return base::Fail("image too large: " + Dots(width, height) + " (at most 100 megapixels)");
  return base::Ok();
}

base::Error Corrupt(std::string_view why) {
  return base::Error("corrupt or truncated image: " + std::string(why));
}

base::Result<std::string> RenderImage(std::string_view file, const Profile& profile,
                                      const ImageOptions& options) {
  if (auto st = CheckProfile(profile); !st) return base::Fail(st.error());
  base::Result<std::unique_ptr<RowSource>> src = IsPng(file) ? OpenPng(file)
                                                 : IsJpeg(file)
                                                     ? OpenJpeg(file)
                                                     : base::Fail("not a PNG or JPEG image");
  if (!src) return base::Fail(src.error());
  RowSource& in = **src;
  const std::int64_t w = in.width(), h = in.height();
  // A narrower picture keeps its size unless upscale is set; a wider one is always reduced to the
  // paper.
  const std::int64_t W = options.upscale || w > profile.width_dots ? profile.width_dots : w;
  // Keeps the proportions, rounded: 1000x500 on 576 dots gives 288 rows. A 5000x1 strip would
  // round to 0, hence the minimum of 1.
  const std::int64_t H = std::max<std::int64_t>(1, (h * W + w / 2) / w);
  // What reaches the printer is paper wide, whatever the picture's width.
  if (auto st = CheckPixels(profile.width_dots, H); !st)
    return base::Fail(base::Error::Wrap("image too long for the paper", st.error()));

  auto enc = MakeEncoder(profile, H);
  Ditherer dith(profile.width_dots, options.dither, *enc);
  // Centres the picture: 400 dots on 576 leave 88 on the left. An odd rest puts the extra dot on
  // the right.
  Scaler scale(static_cast<int>(w), static_cast<int>(h), static_cast<int>(W), static_cast<int>(H),
               static_cast<int>((profile.width_dots - W) / 2), profile.width_dots, dith);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w));
  for (std::int64_t y = 0; y < h; ++y) {
    // A file that breaks off midway returns only the error; the rows encoded so far are dropped.
    if (auto st = in.Next(row); !st) return base::Fail(st.error());
    scale.Row(row);
  }
  return enc->Finish();
}

}  // namespace raster

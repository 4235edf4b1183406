// Reads back what a receipt or label printer received from the raster road
// as pixels: ESC/POS GS v 0 bands and a ZPL ^GFA field (with ZPL's
// compression), so tests compare pictures instead of bytes. Throws
// std::runtime_error on anything it does not understand.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// 1 for black; rows of width pixels.
struct Bitmap {
  int width = 0;
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<int> bands;  // rows per GS v 0 command (ESC/POS)
  bool cut = false;        // ESC/POS: ended with GS V
  int feed = 0;            // ESC/POS: lines fed with ESC d
  int height() const { return static_cast<int>(rows.size()); }
  int Black() const {
    int n = 0;
    for (const auto& r : rows)
      for (auto p : r) n += p;
    return n;
  }
  bool operator==(const Bitmap& o) const { return width == o.width && rows == o.rows; }
};

inline void AppendPackedRow(Bitmap& bm, const std::uint8_t* bytes) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(bm.width));
  for (int x = 0; x < bm.width; ++x)
    row[static_cast<std::size_t>(x)] = (bytes[x / 8] >> (7 - x % 8)) & 1;
  bm.rows.push_back(std::move(row));
}

// ESC @, GS v 0 bands (all of one width), ESC d n, GS V m.
inline Bitmap DecodeEscposRaster(std::string_view b) {
  Bitmap bm;
  auto u = [&](std::size_t i) {
    if (i >= b.size()) throw std::runtime_error("ESC/POS: ends inside a command");
    return static_cast<unsigned>(static_cast<unsigned char>(b[i]));
  };
  for (std::size_t i = 0; i < b.size();) {
    if (b.substr(i, 2) == "\x1b@") {
      i += 2;
    } else if (b.substr(i, 3) == "\x1dv0") {
      const unsigned bytes = u(i + 4) | u(i + 5) << 8, rows = u(i + 6) | u(i + 7) << 8;
      const int width = static_cast<int>(bytes * 8);
      if (bm.width != 0 && bm.width != width)
        throw std::runtime_error("ESC/POS: bands differ in width");
      bm.width = width;
      i += 8;
      if (b.size() - i < static_cast<std::size_t>(bytes) * rows)
        throw std::runtime_error("ESC/POS: band cut short");
      for (unsigned r = 0; r < rows; ++r, i += bytes)
        AppendPackedRow(bm, reinterpret_cast<const std::uint8_t*>(b.data() + i));
      bm.bands.push_back(static_cast<int>(rows));
    } else if (b.substr(i, 2) ==
               "\x1b"
               "d") {
      bm.feed += static_cast<int>(u(i + 2));
      i += 3;
    } else if (b.substr(i, 2) == "\x1dV") {
      u(i + 2);
      bm.cut = true;
      i += 3;
    } else {
      throw std::runtime_error("ESC/POS: unexpected byte at " + std::to_string(i));
    }
  }
  return bm;
}

// The ^GFA field of one ZPL label (^XA ... ^XZ); width from its bytes per
// row.
inline Bitmap DecodeZplGraphic(std::string_view z) {
  const std::size_t gf = z.find("^GFA,");
  if (!z.starts_with("^XA") || gf == std::string_view::npos ||
      z.find("^XZ") == std::string_view::npos)
    throw std::runtime_error("ZPL: no ^XA ... ^GFA ... ^XZ");
  std::size_t i = gf + 5;
  auto number = [&] {
    std::size_t end = z.find(',', i);
    int v = std::stoi(std::string(z.substr(i, end - i)));
    i = end + 1;
    return v;
  };
  const int total = number();
  number();
  const int per_row = number();
  const std::size_t end = z.find("^FS", i);
  if (end == std::string_view::npos) throw std::runtime_error("ZPL: ^GFA without ^FS");
  Bitmap bm;
  bm.width = per_row * 8;
  std::string row, prev;
  int count = 0;
  auto finish_row = [&] {
    if (row.size() != static_cast<std::size_t>(per_row) * 2)
      throw std::runtime_error("ZPL: row of wrong length");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(per_row));
    for (int k = 0; k < per_row; ++k)
      bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(
          std::stoi(row.substr(static_cast<std::size_t>(k) * 2, 2), nullptr, 16));
    AppendPackedRow(bm, bytes.data());
    prev = row;
    row.clear();
  };
  for (; i < end; ++i) {
    const char c = z[i];
    if (c >= 'G' && c <= 'Y') count += c - 'G' + 1;
    else if (c >= 'g' && c <= 'z') count += (c - 'g' + 1) * 20;
    else if (c == ',' || c == '!') {
      row.append(static_cast<std::size_t>(per_row) * 2 - row.size(), c == ',' ? '0' : 'F');
      finish_row();
    } else if (c == ':') {
      if (!row.empty()) throw std::runtime_error("ZPL: ':' inside a row");
      row = prev;
      finish_row();
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
      row.append(static_cast<std::size_t>(count ? count : 1), c);
      count = 0;
      if (row.size() > static_cast<std::size_t>(per_row) * 2)
        throw std::runtime_error("ZPL: row too long");
      if (row.size() == static_cast<std::size_t>(per_row) * 2) finish_row();
    } else {
      throw std::runtime_error(std::string("ZPL: unexpected character ") + c);
    }
  }
  if (!row.empty()) throw std::runtime_error("ZPL: last row cut short");
  if (total != per_row * bm.height())
    throw std::runtime_error("ZPL: byte count does not match the rows");
  return bm;
}

}  // namespace testsupport

#include "base/utf8.h"

namespace base {

Utf8Rune DecodeUtf8(std::string_view s) {
  if (s.empty()) return {0xFFFD, 0, false};
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  constexpr Utf8Rune kBad{0xFFFD, 1, false};
  std::size_t size = 0;
  // The range of the second byte; later ones are continuation bytes. The narrow ranges
  // after E0, ED, F0 and F4 shut out overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kBad;
  }
  if (s.size() < size) return kBad;
  for (std::size_t k = 1; k < size; ++k) {
    const unsigned char b = byte(k);
    if (k == 1 ? (b < lo || b > hi) : !IsUtf8Continuation(s[k])) return kBad;
    cp = cp << 6 | (b & 0x3Fu);
  }
  return {cp, size, true};
}

}  // namespace base

/*
 * Converts bytes to padded base64 and back, with one alphabet serving both directions. Encoding
 * cannot fail; decoding skips CR and LF wherever they stand and stops at the first illegal input,
 * reporting its byte offset. DecodePayload runs the same decoder but reports a failure as an
 * invalid payload.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Inverse of kAlphabet, built at compile time: 'A' gives 0, '/' gives 63. '=' keeps
// kNotInAlphabet, so Decode handles padding apart from the data.
constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t k = 0; k < kAlphabet.size(); ++k) {
    // The cast keeps the index from going negative where char is signed.
    table[static_cast<unsigned char>(kAlphabet[k])] = static_cast<std::uint8_t>(k);
  }
  return table;
}();

std::unexpected<Error> IllegalAt(std::size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string Encode(std::string_view bytes) {
  // Rounds up to whole groups of four: 4 bytes give 8 characters, none give an empty string.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* p = out.data();
  const auto at = [&](std::size_t k) -> std::uint32_t {
    return static_cast<unsigned char>(bytes[k]);
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[v >> 12 & 0x3F];
    *p++ = kAlphabet[v >> 6 & 0x3F];
    *p++ = kAlphabet[v & 0x3F];
  }
  // One or two bytes remain, zero-filled on the right: "M" (0x4D) gives sextets 19 and 16, hence
  // "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[v >> 12 & 0x3F];
    *p++ = rest == 2 ? kAlphabet[v >> 6 & 0x3F] : '=';
    *p++ = '=';
  }
  return out;
}

Result<std::string> Decode(std::string_view text) {
  // Sized for the worst case up front and trimmed at the end; p writes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  // Cannot overrun out: three bytes are written only after four characters are read.
  char* p = out.data();
  const auto done = [&]() -> Result<std::string> {
    out.resize(static_cast<std::size_t>(p - out.data()));
    return std::move(out);
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto skip_line_breaks = [&] {
    while (i < n && IsLineBreak(text[i])) ++i;
  };
  while (true) {
    std::uint32_t quantum = 0;
    int count = 0;  // sextets in quantum
    while (count < 4) {
      if (i == n) {
        if (count == 0) return done();
        // Input ended inside a group: "TWF" reports offset 0.
        return IllegalAt(n - static_cast<std::size_t>(count));
      }
      const char c = text[i++];
      if (const std::uint8_t sextet = kDecodeTable[static_cast<unsigned char>(c)];
          sextet != kNotInAlphabet) {
        quantum = quantum << 6 | sextet;
        ++count;
        continue;
      }
      if (IsLineBreak(c)) continue;
      if (c != '=' || count < 2) return IllegalAt(i - 1);
      // Padding: "xx==" or "xxx=", then nothing but line breaks.
      if (count == 2) {
        skip_line_breaks();
        if (i == n) return IllegalAt(n);
        if (text[i] != '=') return IllegalAt(i - 1);
        ++i;
      }
      skip_line_breaks();
      if (i < n) return IllegalAt(i);
      // Aligns the sextets as in a full group: "TQ==" becomes 0x4D0000, whose top byte is "M".
      // Spare low bits are dropped.
      quantum <<= 6 * (4 - count);
      *p++ = static_cast<char>(quantum >> 16);
      if (count == 3) *p++ = static_cast<char>(quantum >> 8 & 0xFF);
      return done();
    }
    *p++ = static_cast<char>(quantum >> 16);
    *p++ = static_cast<char>(quantum >> 8 & 0xFF);
    *p++ = static_cast<char>(quantum & 0xFF);
  }
}

Result<std::string> DecodePayload(std::string_view text) {
  auto bytes = Decode(text);
  if (!bytes)
    return Fail(Error::Wrap("invalid base64 payload", bytes.error(), ErrorKind::kPayloadInvalid));
  return bytes;
}

}  // namespace base::base64

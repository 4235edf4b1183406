// Reading UTF-8, the encoding of every string inside the hub, one code
// point at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// One code point read from the front of a byte range.
struct Utf8Rune {
  char32_t cp;       // the code point; U+FFFD when !valid
  std::size_t size;  // bytes it takes: 1 to 4, 1 when !valid, 0 for no input
  bool valid;        // false for a byte that starts no well-formed sequence
};

// The code point at the front of s. A byte that does not start a
// well-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short by the end of s
// or by a byte that does not continue it) reads as U+FFFD of size 1, so a
// caller that steps on by `size` replaces every bad byte with one U+FFFD
// and picks up again at the next byte. An empty s gives {U+FFFD, 0, false}.
// A well-formed U+FFFD (EF BF BD) is valid.
Utf8Rune DecodeUtf8(std::string_view s);

// Whether c is a continuation byte (10xxxxxx), one that goes on with a
// character rather than starting one: valid UTF-8 cut before any other byte
// splits no character.
constexpr bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace base

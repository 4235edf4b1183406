/*
 * Checks the encoder and decoder against fixed vectors, then against each other on longer inputs,
 * and pins down what the decoder tolerates and which offset it reports when it refuses. The fixed
 * vectors matter because a round trip alone would miss a fault shared by both directions. In the
 * table-driven tests SCOPED_TRACE names the running case, so a failure shows which row broke.
 */
#include "base/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace base::base64 {
namespace {

using namespace std::string_literals;

// "+/+/" reaches the last two alphabet entries from bytes above 0x7F, and the s suffix keeps the
// zero bytes, at which a plain literal would be cut short.
TEST(Base64, Rfc4648VectorsBothWays) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {"\0\0\0\0"s, "AAAAAA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Encode(c.bytes), c.text);
    auto got = Decode(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.bytes);
  }
}

// The lengths tried are 257, 514 and 771, which leave 2, 1 and 0 bytes after the last group of
// three, so each ending of the encoder runs.
TEST(Base64, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "x";  // shift the alignment against the quanta on each round
    SCOPED_TRACE(bytes.size());
    const std::string text = Encode(bytes);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    auto got = Decode(text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, bytes);
  }
}

TEST(Base64, LineBreaksAreSkipped) {
  std::string bytes;
  for (int b = 0; b < 1000; ++b) bytes += static_cast<char>(b * 7);
  const std::string flat = Encode(bytes);
  std::string mime;  // 76 columns, CRLF, the way mail and PEM wrap it
  // 76 is a multiple of four, so these breaks fall between quanta; the second case below puts them
  // inside.
  for (std::size_t k = 0; k < flat.size(); k += 76) mime += flat.substr(k, 76) + "\r\n";

  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"mime wrapped", mime, bytes},
      {"lf inside quanta", "Z\nm9\rv\r\n\nYmE=\n", "fooba"},
      {"between padding characters", "Zg=\r\n=", "f"},
      {"only line breaks", "\r\n\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// 'h' is 33, binary 100001. Its low four bits lie past the single output byte and are dropped, so
// "Zh==" decodes like "Zg==".
TEST(Base64, NonZeroUnusedBitsAreAccepted) {
  EXPECT_EQ(Decode("Zh=="), "f");
  EXPECT_EQ(Decode("Zm9="), "fo");
}

// Line breaks count towards offsets: the stray 'A' in "Zm8=\r\nA" is at 6, and "Zg\r\n" gives
// length 4 minus 2 data characters, 2.
TEST(Base64, Errors) {
  const struct {
    const char* name;
    std::string text;
    int offset;
  } cases[] = {
      {"lone character", "Z", 0},
      {"missing padding of two", "Zm9vZg", 4},
      {"missing padding of one", "Zm9vZm8", 4},
      {"missing padding, line break at end", "Zg\r\n", 2},
      {"half padding at end", "Zg=", 3},
      {"half padding then line break", "Zg=\n", 4},
      {"half padding then data", "Zg=A", 2},
      {"padding first in quantum", "Zm9v=", 4},
      {"padding second in quantum", "Z===", 1},
      {"padding in the middle", "Zg==Zg==", 4},
      {"data after padding", "Zm8=\r\nA", 6},
      {"too much padding", "Zm8==", 4},
      {"space", "Zm9v Zg==", 4},
      {"url alphabet", "Zm-_", 2},
      {"nul byte", "Zm\0v"s, 2},
      {"non-ascii", "Zm9v\xc3\xa9", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.text);
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().text(), "illegal base64 data at input byte " + std::to_string(c.offset));
  }
}

TEST(Base64, LargeInput) {
  std::string bytes(50 * 1024 * 1024 + 1, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 131 >> 3);
  auto got = Decode(Encode(bytes));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // Compared as a bool, since EXPECT_EQ would try to print both huge strings on a mismatch.
  EXPECT_TRUE(*got == bytes);
}

}  // namespace
}  // namespace base::base64

/*
 * Checks the JSON writer and reader against tables of literal cases, then against each other. The
 * encoding tests turn a Value or a double into text and compare it byte for byte; the parsing
 * tests go from text to a Value, or to a refusal whose words are compared. Encode also serves the
 * parsing tests as a second, stricter comparison, so a fault in the writer can show up as a
 * failure there. The round-trip tests at the end join both directions. Tests share no state, and
 * each table loop names its row in the failure trace.
 */
#include "base/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace base::json {
namespace {

using namespace std::string_literals;

// The braces in a table row convert straight to Value, so the C++ type of the literal picks the
// kind under test: 42 goes in as an integer, 9100.5 as a double.
struct EncodeCase {
  const char* name;
  Value value;
  std::string want;
};

TEST(JsonEncode, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // Keys of an Object come out sorted by byte, so "Z" (0x5A) precedes "a" (0x61) and "é" (lead
  // byte 0xC3) comes last, while a Record keeps the order given. In "lead byte then valid
  // sequence", 0xE2 needs a continuation byte and 0xC3 is none, so only 0xE2 is replaced and C3 A9
  // passes as "é". NaN and the infinities have no JSON spelling and are written as null.
  const EncodeCase cases[] = {
      // Scalars.
      {"null", nullptr, "null"},
      {"true", true, "true"},
      {"false", false, "false"},
      {"int", 42, "42"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {"nan", std::nan(""), "null"},
      {"inf", inf, "null"},
      {"-inf", -inf, "null"},
      {"double", 9100.5, "9100.5"},
      // Strings: escapes.
      {"empty string", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", "\x00\x01\x1f"s, R"("\u0000\u0001\u001f")"},
      {"html", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"del and slash pass", "\x7f/", "\"\x7f/\""},
      {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"neighbours of separators pass", "\u2027\u202a", "\"\u2027\u202a\""},
      {"valid utf-8 passes", "h\u00e9\u20ac\U0001F600\uFFFD\U0010FFFF",
       "\"h\u00e9\u20ac\U0001F600\uFFFD\U0010FFFF\""},
      // Strings: invalid UTF-8, one \ufffd per byte that is not part of a valid sequence.
      {"stray continuation", "a\x80z", R"("a\ufffdz")"},
      {"invalid lead bytes", "\xc0\xc1\xf5\xff", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"overlong 2 byte slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong 3 byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"overlong 4 byte", "\xf0\x8f\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"last before surrogates", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated 3 byte then ascii", "\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"truncated 4 byte at end", "x\xf0\x9f\x98", R"("x\ufffd\ufffd\ufffd")"},
      {"lead byte then valid sequence", "\xe2\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
      {"truncated separator", "\xe2\x80", R"("\ufffd\ufffd")"},
      // Containers.
      {"empty array", Array{}, "[]"},
      {"empty object", Object{}, "{}"},
      {"empty record", Record{}, "{}"},
      {"object keys in byte order",
       Object{
           {"output", 1}, {"error", nullptr}, {"input", true}, {"Z", 0}, {"\xc3\xa9", 2}, {"a", 3}},
       R"({"Z":0,"a":3,"error":null,"input":true,"output":1,)"
       "\"\xc3\xa9\":2}"},
      {"record keeps order", Record{{"total", 3}, {"commands", Object{{"b", 1}, {"a", 2}}}},
       R"({"total":3,"commands":{"a":2,"b":1}})"},
      {"keys are escaped", Object{{"<k>", "v"}}, R"({"\u003ck\u003e":"v"})"},
      {"nested", Array{1, Array{Array{}}, Object{{"x", Array{nullptr, "s", 0.5}}}},
       R"([1,[[]],{"x":[null,"s",0.5]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.value), c.want);
  }
}

// Both calls add to what the string already holds and put nothing between their outputs.
// EncodeStringTo writes the quotes as well as the escapes, so "&" adds eight bytes.
TEST(JsonEncode, EncodeToAppends) {
  std::string out = "x=";
  EncodeTo(out, Array{1, "a"});
  EncodeStringTo(out, "&");
  EXPECT_EQ(out, R"(x=[1,"a"]"\u0026")");
}

// Plain digits are used from 1e-6 up to but not including 1e21, and exponent form outside that:
// 0.000001 stays plain while 9.99999e-7 does not, and 1e20 is written out while 1e21 becomes
// "1e+21". The digits are the fewest that read back to the same double. 9007199254740993 is 2^53 +
// 1, which no double holds, so the literal itself is already 9007199254740992.
TEST(JsonFormatNumber, Table) {
  const struct {
    double d;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {9100, "9100"},
      {9100.5, "9100.5"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {123456, "123456"},
      {1e6, "1000000"},
      {0.0001, "0.0001"},
      {0.000001, "0.000001"},
      {-0.000001, "-0.000001"},
      {0.0000015, "0.0000015"},
      {9.99999e-7, "9.99999e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992"},
      {123456789012345680000.0, "123456789012345680000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e21, "1.5e+21"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // The expected text doubles as the row's name.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatNumber(c.d), c.want);
  }
}

// Numbers in want are written as doubles (42.0, not 42), because Parse yields a double even for
// text without a fraction.
struct ParseCase {
  const char* name;
  std::string text;
  Value want;
};

// Builds depth containers around inner, arrays at even levels and objects with the key "k" at odd
// ones: Nested(3, "7") is [{"k":[7]}]. With an empty inner, depth must be odd for the result to be
// JSON, since an innermost object would lack its value: Nested(2) is [{"k":}].
std::string Nested(int depth, std::string_view inner = "") {
  std::string s;
  for (int k = 0; k < depth; ++k) s += k % 2 ? "{\"k\":" : "[";
  s += inner;
  // Runs the same indices backwards, so each closer is chosen by the same parity as its opener.
  for (int k = depth - 1; k >= 0; --k) s += k % 2 ? "}" : "]";
  return s;
}

TEST(JsonParse, Valid) {
  const std::string payload(3000, 'A');
  // "sixteen digits" lies above 2^53, where doubles are 2 apart, so 9999999999999999 rounds to
  // 1e16. The rows with 1e-400 underflow to a zero that keeps the sign of the text; they are not
  // refused as out of range.
  const ParseCase cases[] = {
      {"null", "null", nullptr},
      {"true", "true", true},
      {"string", R"("a\"b\\c\/\n\u00e9\ud83d\ude00")", "a\"b\\c/\n\u00e9\U0001F600"},
      {"raw utf-8", "\"\u20ac\"", "\u20ac"},
      {"integer is double", "42", 42.0},
      {"negative integer", "-7", -7.0},
      {"float", "9100.5", 9100.5},
      {"exponent", "1.5e+21", 1.5e21},
      {"beyond uint64", "18446744073709551616", 18446744073709551616.0},
      {"tiny underflows to zero", "1e-400", 0.0},
      {"surrounding whitespace", " \t\r\n[ 1 , {\"a\" : null} ]\n ",
       Array{1.0, Object{{"a", nullptr}}}},
      {"empty containers", R"({"a":[],"b":{}})", Object{{"a", Array{}}, {"b", Object{}}}},
      {"duplicate key keeps last", R"({"k":1,"j":true,"k":"last"})",
       Object{{"k", "last"}, {"j", true}}},
      {"nested", R"({"params":{"printer":"P1","copies":2,"list":[1,"x",false]},"payload":""})",
       Object{{"params",
               Object{{"printer", "P1"}, {"copies", 2.0}, {"list", Array{1.0, "x", false}}}},
              {"payload", ""}}},
      {"receipt body", R"({"params":{"printer":"Bar","content":")" + payload + R"("}})",
       Object{{"params", Object{{"printer", "Bar"}, {"content", payload}}}}},
      {"every short escape", R"(["a\"b\\c\/\n\t\r\b\f", "€"])", Array{"a\"b\\c/\n\t\r\b\f", "€"}},
      {"literals and spaces", " \t[ true ,false, null ]\r\n", Array{true, false, nullptr}},
      {"fifteen digits", "[999999999999999,-999999999999999]",
       Array{999999999999999.0, -999999999999999.0}},
      {"sixteen digits", "9999999999999999", 1e16},
      {"fraction", "1.5", 1.5},
      {"exponent without sign", "1e3", 1000.0},
      {"nearest double", "[0.1,1.80881013874918140e-140,1.7976931348623157e308,5e-324]",
       Array{0.1, 1.8088101387491814e-140, 1.7976931348623157e308, 5e-324}},
      {"tiny negative underflows to negative zero", "-1e-400", -0.0},
      {"unicode escape", R"("\u00e9")", "\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    // Leaves the test on failure, because the value read below exists only when parsing succeeded.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
    // -0.0 and 0.0 compare equal as doubles, so the check above would accept either; their
    // encodings "-0" and "0" differ.
    EXPECT_EQ(Encode(*got), Encode(c.want));  // the sign of zero too
  }
}

// Each byte that is not part of valid UTF-8 and each unpaired surrogate
// escape reads as U+FFFD; the rest of the document stands.
TEST(JsonParse, MendsInvalidCharactersInsideStrings) {
  const std::string fffd = "\uFFFD";
  const ParseCase cases[] = {
      {"invalid byte",
       "\"a\xff"
       "b\"",
       "a" + fffd + "b"},
      {"overlong form, one per byte", "\"\xc0\xaf\"", fffd + fffd},
      {"truncated sequence then ascii", "\"\xe2\x82z\"", fffd + fffd + "z"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", fffd + fffd + fffd},
      {"lone high surrogate", R"("a\ud800b")", "a" + fffd + "b"},
      {"lone low surrogate", R"("\uDC00")", fffd},
      {"high surrogate at the end", R"("x\ud83d")", "x" + fffd},
      {"two high surrogates then a low one", R"("\ud800\ud83d\ude00")", fffd + "\U0001F600"},
      {"high surrogate before another escape", R"("\ud800\n")", fffd + "\n"},
      {"escaped backslash is no escape", R"("\\ud800")", "\\ud800"},
      {"in a key", "{\"k\xfe\":1}", Object{{"k" + fffd, 1.0}}},
      {"the rest of a body survives",
       "{\"params\":{\"name\":\"Caf\xe9\",\"note\":\"\\udfff\"},\"payload\":\"G0A=\"}",
       Object{{"params", Object{{"name", "Caf" + fffd}, {"note", fffd}}}, {"payload", "G0A="}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// An integer has no negative zero, so for a plain -0 the sign can come only from the number's
// text. The comparisons go through Encode, since equality of doubles ignores that sign.
TEST(JsonParse, NegativeZeroKeepsSign) {
  // Zeros spelled inside strings and keys must not confuse the sign lookup.
  const std::string text = R"({"-0":["-0",0,-0,"\"-0",-0.0,1e-0,-0e5,0,[-0]]})";
  auto got = Parse(text);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  auto plain = Parse(R"([-0,0,{"a":-0}])");
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(Encode(*plain), R"([-0,0,{"a":-0}])");
  EXPECT_EQ(Encode(*got), R"({"-0":["-0",0,-0,"\"-0",-0,1,-0,0,[-0]]})");
}

TEST(JsonParse, Invalid) {
  const struct {
    const char* name;
    // A std::string, so that the rows with a NUL keep it: as a C string, "{}\0" would end after
    // the braces and be valid JSON.
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"only whitespace", "  \n"},
      {"truncated object", R"({"a":1)"},
      {"truncated array", "[1,2"},
      {"one close too many", R"(["a"]])"},
      {"truncated literal", "tru"},
      {"literal run on", "[truex]"},
      {"trailing comma", "[1,]"},
      {"single quotes", "{'a':1}"},
      {"unquoted key", "{a:1}"},
      {"trailing garbage", "{} x"},
      {"two documents", "1 2"},
      {"leading zero", "01"},
      {"bare minus", "-"},
      {"nan literal", "NaN"},
      {"comment", "[1 /* c */]"},
      {"raw control char in string", "\"a\nb\""},
      {"bad escape", R"("\x")"},
      {"invalid utf-8 outside strings", "[1,\xff]"},
      {"invalid utf-8 as a key's quote", "{\xff\"a\":1}"},
      {"escaped surrogate outside strings", R"([\ud800])"},
      {"nul after document", "{}\0"s},
      {"nul then garbage", "[1]\0junk"s},
      {"nul inside string", "\"a\0b\""s},
      {"overflowing float", "1e400"},
      {"overflowing negative", "[-1e400]"},
      {"overflowing integer digits", "1" + std::string(400, '0')},
      {"leading byte order mark", "\xEF\xBB\xBF{}"},
      {"byte order mark before a body", "\xEF\xBB\xBF{\"params\":{\"a\":\"\xff\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    ASSERT_FALSE(got.has_value());
    // Only the prefix is compared here; the exact words are pinned in the next test.
    EXPECT_TRUE(got.error().text().starts_with("invalid json: ")) << got.error().text();
  }
}

// A refusal says where and what, in the grammar's terms, and keeps those
// words as its cause; none of the text itself is quoted.
TEST(JsonParse, InvalidSaysWhereAndWhat) {
  // The fault is given without the "invalid json: " prefix, because the error's text carries that
  // prefix and its cause does not.
  struct Case {
    const char* name;
    std::string text;
    std::string fault;
  };
  // Columns count bytes from 1, and text cut short is faulted one past its end: five bytes give
  // column 6. An unexpected string is placed at its closing quote, hence column 5 for a "b" that
  // opens at column 3. In the row with \xff the x is the seventh byte sent; counting the
  // three-byte U+FFFD instead would give 9. A NUL is reported by offset, which counts from 0.
  const Case cases[] = {
      {"trailing comma", R"({"params":{"name":"Bar",}})",
       "line 1, column 25: unexpected '}'; expected string literal"},
      {"single quotes", R"({'params':{}})",
       "line 1, column 2: invalid literal; expected string literal"},
      {"form-encoded", "name=Bar&payload=QQ==", "line 1, column 2: invalid literal"},
      {"on a later line", "{\n  \"a\": 1\n  \"b\": 2\n}",
       "line 3, column 5: unexpected string literal; expected '}'"},
      {"cut short", R"({"a":)",
       "line 1, column 6: unexpected end of input; expected '[', '{', or a literal"},
      {"forgiven bytes before the fault keep the sender's columns", "[\"\xff\", x]",
       "line 1, column 7: invalid literal"},
      {"nul byte", "{}\0"s, "nul byte at offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "invalid json: " + c.fault);
    // Stops here on a null cause, which the next line would dereference.
    ASSERT_NE(got.error().cause(), nullptr);
    EXPECT_EQ(got.error().cause()->text(), c.fault);
  }
}

TEST(JsonParse, Depth) {
  auto at_limit = Parse(Nested(kMaxDepth, "7"));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text();
  // Nested writes no spaces and one key per object, just as Encode does, so the texts can be
  // compared directly.
  EXPECT_EQ(Encode(*at_limit), Nested(kMaxDepth, "7"));

  // One level past the limit of 1000 is an odd depth, so the text is valid JSON and nesting is the
  // only ground for refusing it.
  auto beyond = Parse(Nested(kMaxDepth + 1));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().text(), "invalid json: nesting deeper than 1000");

  // Unbalanced and far too deep: refused at the limit, no recursion anywhere.
  auto huge = Parse(std::string(1'000'000, '['));
  ASSERT_FALSE(huge.has_value());
  // The brackets are never closed, so an answer about depth rather than end of input shows that
  // reading stopped at the limit.
  EXPECT_EQ(huge.error().text(), "invalid json: nesting deeper than 1000");
}

TEST(JsonRoundTrip, ParseOfEncodeIsIdentity) {
  // Holds only kinds that Parse can yield, so doubles and Objects but no integers or Records;
  // those would come back as another kind.
  const Value values[] = {
      Object{{"s", "<&>\u2028\"\\\x01\u00e9"},
             {"n", 0.1},
             {"big", 1.7976931348623157e308},
             {"tiny", 5e-324},
             {"neg", -1e-7},
             {"a", Array{true, false, nullptr, Object{}}}},
      Array{9100.0, 123456789012345680000.0, 1e21, -0.0},
  };
  for (const auto& v : values) {
    const std::string text = Encode(v);
    SCOPED_TRACE(text);
    auto back = Parse(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, v);
    // Catches what equality misses, such as a lost sign on the -0.0 above.
    EXPECT_EQ(Encode(*back), text);
  }
}

// JSON text does not record which kind of object or number it came from, so the round trip keeps
// the content but not the C++ kind: 3 returns as 3.0.
TEST(JsonRoundTrip, RecordAndIntReadBackAsObjectAndDouble) {
  auto back = Parse(Encode(Record{{"total", 3}, {"commands", Object{}}}));
  ASSERT_TRUE(back.has_value());
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(*back, (Object{{"total", 3.0}, {"commands", Object{}}}));
}

TEST(JsonRoundTrip, InvalidUtf8BecomesReplacementCharacter) {
  auto back = Parse(Encode("a\xff"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->as_string(), "a\uFFFD");
}

}  // namespace
}  // namespace base::json

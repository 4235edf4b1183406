/*
 * Runs one table of JSON values through the string, integer and boolean readers, so each row shows
 * how the same value looks to all three. The wait reader is not exercised here.
 */
#include "commands/params.h"

#include <gtest/gtest.h>

namespace commands {
namespace {
using base::json::Value;

TEST(ParamsTest, Table) {
  // One value with the answer expected from each reader. A string row expects its text back
  // unchanged even where the integer reader refuses it, as with " 9100".
  struct Case {
    const char* name;
    std::optional<Value> value;  // nullopt: key absent
    std::string str;
    std::optional<std::int64_t> integer;
    bool boolean;
  };
  // The string beyond 64 bits is one more than the largest signed value, 9223372036854775807. The
  // number 9100.9 is cut to 9100 and -2.5 to -2, toward zero.
  const Case cases[] = {
      {"absent", std::nullopt, "", std::nullopt, false},
      {"null", Value(), "", std::nullopt, false},
      {"string digits", Value("9100"), "9100", 9100, false},
      {"string with sign", Value("-42"), "-42", -42, false},
      {"string with plus", Value("+7"), "+7", 7, false},
      {"string plus minus", Value("+-7"), "+-7", std::nullopt, false},
      {"leading space", Value(" 9100"), " 9100", std::nullopt, false},
      {"fraction string", Value("9100.0"), "9100.0", std::nullopt, false},
      {"empty string", Value(""), "", std::nullopt, false},
      {"beyond 64 bits", Value("9223372036854775808"), "9223372036854775808", std::nullopt, false},
      {"number", Value(9100.0), "", 9100, false},
      {"number truncated", Value(9100.9), "", 9100, false},
      {"negative truncated", Value(-2.5), "", -2, false},
      {"huge number", Value(1e300), "", std::nullopt, false},
      {"int", Value(std::int64_t{5}), "", 5, false},
      {"true", Value(true), "", std::nullopt, true},
      {"false", Value(false), "", std::nullopt, false},
      {"TrUe string", Value("TrUe"), "TrUe", std::nullopt, true},
      {"yes string", Value("yes"), "yes", std::nullopt, false},
      {"number one", Value(1.0), "", 1, false},
      {"object", Value(base::json::Object{}), "", std::nullopt, false},
      {"array", Value(base::json::Array{Value("x")}), "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub::Params p;
    // An absent key leaves the map empty, while the null row stores a null under the key; both
    // must read alike.
    if (c.value) p.emplace("k", *c.value);
    EXPECT_EQ(ParamStr(p, "k"), c.str);
    EXPECT_EQ(ParamInt(p, "k"), c.integer);
    EXPECT_EQ(ParamBool(p, "k"), c.boolean);
  }
}

}  // namespace
}  // namespace commands

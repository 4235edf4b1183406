/*
 * Checks how OptionSet parses arguments, prints its usage text and ends the process. The parse
 * tests declare options, call Parse, and read the stored values through the pointers that the
 * declaring calls returned. Table rows and spellings each get a new set, so no value carries over
 * from one to the next. ParseOrExit can end the process, so it runs in a death-test child, whose
 * exit status and standard error are matched instead.
 */
#include "base/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace base {
namespace {

using Outcome = OptionSet::Outcome;
using Args = std::vector<std::string>;

// The program's own options.
struct HubOptions {
  // The initializers below call into set, so it must stay the first member: members are
  // initialized in the order they are declared.
  OptionSet set{"hub"};
  std::string* host = set.String("host", "0.0.0.0", "IP address to bind");
  std::int64_t* port = set.Int("port", 5000, "Port to listen on");
  bool* show_gui = set.Bool("show-gui", true, "Show the GUI window");
};

TEST(OptionSetParse, Table) {
  // The defaults here repeat those of HubOptions, so a row names only what differs and the
  // untouched options are checked too. A default changed in HubOptions must change here as well.
  struct Case {
    std::string name;
    Args args;
    Outcome outcome = Outcome::kOk;
    std::string message = "";
    std::string host = "0.0.0.0";
    std::int64_t port = 5000;
    bool show_gui = true;
    Args rest = {};
  };
  // Some rows turn on which arguments are consumed. In "-host -port" the string option takes the
  // next argument whatever it looks like, so host becomes "-port" and port stays 5000. In
  // "-show-gui false -port 1" the boolean takes nothing, "false" ends the parse, and port again
  // stays 5000. The limit rows differ only in sign: 9223372036854775808 is 2^63, one more than an
  // int64 can hold, while its negative is exactly the minimum.
  const Case cases[] = {
      {.name = "no arguments", .args = {}},
      {.name = "space form",
       .args = {"-host", "127.0.0.1", "-port", "8080"},
       .host = "127.0.0.1",
       .port = 8080},
      {.name = "two dashes, equals form",
       .args = {"--port=9000", "--host=::1"},
       .host = "::1",
       .port = 9000},
      {.name = "two dashes, space form", .args = {"--port", "9001"}, .port = 9001},
      {.name = "empty value", .args = {"-host="}, .host = ""},
      {.name = "value holding equals", .args = {"-host=a=b"}, .host = "a=b"},
      {.name = "value starting with a dash", .args = {"-host", "-port"}, .host = "-port"},
      {.name = "negative int", .args = {"-port", "-5"}, .port = -5},
      {.name = "int with plus", .args = {"-port=+7"}, .port = 7},
      {.name = "last value wins", .args = {"-port=1", "-port=2"}, .port = 2},
      {.name = "bool false", .args = {"-show-gui=false"}, .show_gui = false},
      {.name = "bare bool", .args = {"-show-gui=false", "--show-gui"}, .show_gui = true},
      {.name = "bool space form stops",
       .args = {"-show-gui", "false", "-port", "1"},
       .rest = {"false", "-port", "1"}},
      {.name = "non-option stops",
       .args = {"serve", "-port", "1"},
       .rest = {"serve", "-port", "1"}},
      {.name = "options before a non-option",
       .args = {"-port=1", "x", "-host=y"},
       .port = 1,
       .rest = {"x", "-host=y"}},
      {.name = "single dash is a non-option", .args = {"-", "-port=1"}, .rest = {"-", "-port=1"}},
      {.name = "double dash is consumed",
       .args = {"-port=3", "--", "-port=1"},
       .port = 3,
       .rest = {"-port=1"}},
      {.name = "double dash alone", .args = {"--"}},
      {.name = "-h", .args = {"-h"}, .outcome = Outcome::kHelp},
      {.name = "-help", .args = {"-port=1", "-help"}, .outcome = Outcome::kHelp, .port = 1},
      {.name = "--help", .args = {"--help"}, .outcome = Outcome::kHelp},
      {.name = "--h=1", .args = {"--h=1"}, .outcome = Outcome::kHelp},
      {.name = "help after a non-option is ignored", .args = {"x", "-h"}, .rest = {"x", "-h"}},
      {.name = "missing value",
       .args = {"-port"},
       .outcome = Outcome::kError,
       .message = "flag needs an argument: -port"},
      {.name = "missing value, two dashes",
       .args = {"--host"},
       .outcome = Outcome::kError,
       .message = "flag needs an argument: -host"},
      {.name = "bad int",
       .args = {"-port", "abc"},
       .outcome = Outcome::kError,
       .message = R"(invalid value "abc" for flag -port: parse error)"},
      {.name = "int with trailing text",
       .args = {"-port=80x"},
       .outcome = Outcome::kError,
       .message = R"(invalid value "80x" for flag -port: parse error)"},
      {.name = "int with two signs",
       .args = {"-port=+-1"},
       .outcome = Outcome::kError,
       .message = R"(invalid value "+-1" for flag -port: parse error)"},
      {.name = "empty int",
       .args = {"-port="},
       .outcome = Outcome::kError,
       .message = R"(invalid value "" for flag -port: parse error)"},
      {.name = "int out of range",
       .args = {"-port=9223372036854775808"},
       .outcome = Outcome::kError,
       .message = R"(invalid value "9223372036854775808" for flag -port: value out of range)"},
      {.name = "int at the limit",
       .args = {"-port=-9223372036854775808"},
       .port = std::numeric_limits<std::int64_t>::min()},
      {.name = "bad bool",
       .args = {"-show-gui=x"},
       .outcome = Outcome::kError,
       .message = R"(invalid boolean value "x" for -show-gui: parse error)"},
      {.name = "bad bool, yes",
       .args = {"-show-gui=yes"},
       .outcome = Outcome::kError,
       .message = R"(invalid boolean value "yes" for -show-gui: parse error)"},
      {.name = "value quoted with escapes",
       .args = {"-port=a\tb"},
       .outcome = Outcome::kError,
       .message = R"(invalid value "a\tb" for flag -port: parse error)"},
      {.name = "unknown option",
       .args = {"-nope", "1"},
       .outcome = Outcome::kError,
       .message = "flag provided but not defined: -nope"},
      {.name = "unknown option with value",
       .args = {"--nope=1"},
       .outcome = Outcome::kError,
       .message = "flag provided but not defined: -nope"},
      {.name = "three dashes",
       .args = {"---x"},
       .outcome = Outcome::kError,
       .message = "bad flag syntax: ---x"},
      {.name = "dash equals",
       .args = {"-=x"},
       .outcome = Outcome::kError,
       .message = "bad flag syntax: -=x"},
      {.name = "double dash equals",
       .args = {"--=x"},
       .outcome = Outcome::kError,
       .message = "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each row, since Parse stores into the set: with a shared one, port 9000 from
    // one row would still be there in the next.
    HubOptions o;
    const OptionSet::ParseResult r = o.set.Parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    // Compared for every outcome, so a row for kOk or kHelp, which leaves message at "", also
    // requires that Parse reports no text.
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.rest, c.rest);
    // Option values are compared only after a complete parse. For help and errors the test sets no
    // rule about options stored before the parse stopped.
    if (c.outcome != Outcome::kOk) continue;
    EXPECT_EQ(*o.host, c.host);
    EXPECT_EQ(*o.port, c.port);
    EXPECT_EQ(*o.show_gui, c.show_gui);
  }
}

TEST(OptionSetParse, BoolSpellings) {
  const std::pair<std::string, bool> cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"true", true},
      {"TRUE", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"false", false}, {"FALSE", false}, {"False", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    OptionSet set("hub");
    // The default is the opposite of the wanted value, so a spelling that is accepted but not
    // stored fails: for "T" the option starts false and must become true.
    bool* b = set.Bool("b", !want, "");
    // The "=" form is needed here: in "-b T" the bare -b would already mean true and T would be
    // left in rest.
    const OptionSet::ParseResult r = set.Parse({"-b=" + text});
    ASSERT_EQ(r.outcome, Outcome::kOk) << r.message;
    EXPECT_EQ(*b, want);
  }
}

// The built-in help names apply only while they are not declared. With "h" declared, -h sets the
// boolean and the outcome is kOk, while the undeclared -help on the same set still gives kHelp.
TEST(OptionSetParse, DeclaredHelpOptionIsAnOrdinaryOption) {
  OptionSet set("tool");
  bool* h = set.Bool("h", false, "hide");
  const OptionSet::ParseResult r = set.Parse({"-h"});
  EXPECT_EQ(r.outcome, Outcome::kOk);
  EXPECT_TRUE(*h);
  EXPECT_EQ(set.Parse({"-help"}).outcome, Outcome::kHelp);
}

TEST(OptionSetUsage, ListsOptionsByNameWithNonZeroDefaults) {
  HubOptions o;
  EXPECT_EQ(o.set.Usage(),
            "Usage of hub:\n"
            "  -host string\n"
            "    \tIP address to bind (default \"0.0.0.0\")\n"
            "  -port int\n"
            "    \tPort to listen on (default 5000)\n"
            "  -show-gui\n"
            "    \tShow the GUI window (default true)\n");

  // Declared as name, count, v, say but expected as count, name, say, v, which shows that the
  // listing is sorted. The defaults "", 0 and false get no "(default ...)" part.
  OptionSet zero("tool");
  zero.String("name", "", "Name");
  // The line break in the help text must be followed by the same indentation as the first line, so
  // that both lines stay aligned.
  zero.Int("count", 0, "How many\nat most");
  // The one-letter boolean is expected on a single line, "-v", a tab and its help, where the
  // longer -show-gui above has its help on the next line.
  zero.Bool("v", false, "Verbose");
  // A string default is shown in quotes, with its inner quotes escaped.
  zero.String("say", "a \"b\"", "Words");
  EXPECT_EQ(zero.Usage(),
            "Usage of tool:\n"
            "  -count int\n"
            "    \tHow many\n"
            "    \tat most\n"
            "  -name string\n"
            "    \tName\n"
            "  -say string\n"
            "    \tWords (default \"a \\\"b\\\"\")\n"
            "  -v\tVerbose\n");
}

// Runs ParseOrExit on the hub options inside the child process of a death test, so that its exit
// does not end the test program.
class OptionSetDeathTest : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh up to the death statement instead of
  // going on from a bare fork, which matters once other threads exist. It has to be set before
  // EXPECT_EXIT is reached.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Builds what main receives: argc counts the strings only, and a null pointer follows the last
  // one. For {"hub", "-nope"} argc is 2 and ptrs holds 3 entries. The vector is taken by value
  // because ParseOrExit wants writable char pointers.
  static void Run(std::vector<std::string> argv) {
    std::vector<char*> ptrs;
    // Must be a reference: pointers into a loop copy would dangle after each step.
    for (std::string& a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    HubOptions o;
    o.set.ParseOrExit(static_cast<int>(argv.size()), ptrs.data());
  }
};

// The patterns are matched against the child's standard error. In the last case status 7 can come
// only from the std::exit after Run, so it proves that ParseOrExit returned, and "^$" asks that
// nothing was printed.
TEST_F(OptionSetDeathTest, ParseOrExitCodes) {
  EXPECT_EXIT(Run({"hub", "-help"}), ::testing::ExitedWithCode(0),
              "^Usage of hub:\n  -host string\n");
  EXPECT_EXIT(Run({"hub", "-nope"}), ::testing::ExitedWithCode(2),
              "^flag provided but not defined: -nope\nUsage of hub:\n");
  EXPECT_EXIT(Run({"hub", "-port", "abc"}), ::testing::ExitedWithCode(2),
              "invalid value \"abc\" for flag -port: parse error\nUsage of hub:");
  // A good command line returns normally.
  EXPECT_EXIT(
      {
        Run({"hub", "-show-gui=false", "-port", "8080"});
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "^$");
}

}  // namespace
}  // namespace base

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "base/test_util.h"
#include "commands/commands.h"

namespace commands {
namespace {
namespace fs = std::filesystem;
using base::json::Array;
using base::json::Value;

class FontCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    old_home_ = old ? old : "";
    fs::create_directories(Home());
    setenv("HOME", Home().c_str(), 1);
    registerPrint(hub_);
  }
  void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }
  fs::path Home() const { return tmp_.path() / "home"; }
  fs::path Dir() const { return Home() / ".zanto_fonts"; }
  hub::Outcome Run(const std::string& cmd, hub::Params params, const std::string& payload = "") {
    return hub_.Process(cmd, params, payload);
  }
  Value Names(std::initializer_list<const char*> names) {
    Array a;
    for (const char* n : names) a.emplace_back(n);
    return Value(std::move(a));
  }

  base::testing::TempDir tmp_;
  std::string old_home_;
  hub::Hub hub_{"acme", "h1"};
};

TEST_F(FontCommandsTest, Registered) {
  auto cmds = hub_.ListCommands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds["list_fonts"], std::nullopt);
  EXPECT_EQ(cmds["install_font"], (std::vector<std::string>{"name", "payload"}));
  EXPECT_EQ(cmds["remove_font"], (std::vector<std::string>{"name"}));
}

TEST_F(FontCommandsTest, ListWithoutDirectory) {
  auto out = Run("list_fonts", {});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result, Names({"(default)"}));
}

TEST_F(FontCommandsTest, InstallFailures) {
  const std::string good = base::base64::Encode("font bytes");
  struct Case {
    const char* name;
    hub::Params params;
    std::string payload;
    bool result_true;
    std::string error;
  };
  const Case cases[] = {
      {"no name", {}, good, false, "missing required parameter: name"},
      {"name not a string", {{"name", Value(5.0)}}, good, false,
       "missing required parameter: name"},
      {"name and payload missing", {}, "", false, "missing required parameter: name"},
      {"no payload", {{"name", Value("Roboto")}}, "", false,
       "missing required parameter: payload (base64 font data)"},
      {"not base64", {{"name", Value("Roboto")}}, "@@@@", false,
       "invalid base64 font data: illegal base64 data at input byte 0"},
      {"unusable name", {{"name", Value("../x")}}, good, true,
       "invalid font name \"../x\": must be a plain file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Run("install_font", c.params, c.payload);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(), c.error);
    EXPECT_EQ(out.result.has_value(), c.result_true);
    if (c.result_true) {
      EXPECT_EQ(*out.result, Value(true));
    }
    // Nothing written anywhere.
    EXPECT_FALSE(fs::exists(Dir()));
    EXPECT_TRUE(fs::is_empty(Home()));
  }
}

TEST_F(FontCommandsTest, InstallListRemove) {
  auto in = Run("install_font", {{"name", Value("Roboto")}},
                base::base64::Encode(std::string("\0\1\0\0font", 8)));
  EXPECT_FALSE(in.error) << in.error->text();
  EXPECT_EQ(in.result, Value(true));
  EXPECT_EQ(base::testing::ReadAll(Dir() / "Roboto.ttf"), std::string("\0\1\0\0font", 8));
  EXPECT_EQ(Run("list_fonts", {}).result, Names({"(default)", "Roboto"}));

  auto rm = Run("remove_font", {{"name", Value("Roboto")}});
  EXPECT_FALSE(rm.error);
  EXPECT_EQ(rm.result, Value(true));
  EXPECT_EQ(Run("list_fonts", {}).result, Names({"(default)"}));

  auto again = Run("remove_font", {{"name", Value("Roboto")}});
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->text(), "font \"Roboto\" not found");
  EXPECT_EQ(again.result, Value(true));

  auto missing = Run("remove_font", {});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text(), "missing required parameter: name");
  EXPECT_FALSE(missing.result);
}

}  // namespace
}  // namespace commands

/*
 * Sends commands through a hub as a caller would and compares the whole outcome: the result, the
 * error text and what was stored or printed. One fixture points the home directory at a temporary
 * one, so the font commands work on real files there. The other registers print over back-ends
 * that only record their arguments, beside a settings store filled with one printer for each
 * situation of interest. Its tables then send one job after another and expect at most one
 * recorded call, which shows that a refused job reached no back-end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "commands/commands.h"
#include "commands/print.h"
#include "fonts/fonts.h"
#include "support/temp_dir.h"

namespace commands {
namespace {
namespace fs = std::filesystem;
using base::json::Array;
using base::json::Value;

class FontCommandsTest : public ::testing::Test {
 protected:
  // The variable that names the home directory.
#ifdef _WIN32
  static constexpr const char* kHome = "USERPROFILE";
#else
  static constexpr const char* kHome = "HOME";
#endif
  // Home() is created but Dir() is not, so each test starts without a font directory. The variable
  // is set before RegisterPrint, so nothing the commands look up, at registration or later, can
  // see the real home.
  void SetUp() override {
    const char* old = std::getenv(kHome);
    // Copied into a string at once: the pointer getenv returns may no longer hold the old value
    // after the setenv below.
    old_home_ = old ? old : "";
    fs::create_directories(Home());
    setenv(kHome, Home().string().c_str(), 1);
    RegisterPrint(hub_, store_);
  }
  void TearDown() override { setenv(kHome, old_home_.c_str(), 1); }
  fs::path Home() const { return tmp_.path() / "home"; }
  fs::path Dir() const { return Home() / ".zanto_fonts"; }
  // Leaving payload out sends an empty one, which install_font answers as a missing parameter;
  // list_fonts and remove_font need none.
  hub::Outcome Run(const std::string& cmd, hub::Params params, const std::string& payload = "") {
    return hub_.Process(cmd, params, payload);
  }
  // Builds the answer list_fonts should give. Arrays compare element by element, so the order
  // counts too: "(default)" comes before the installed names.
  Value Names(std::initializer_list<const char*> names) {
    Array a;
    for (const char* n : names) a.emplace_back(n);
    return Value(std::move(a));
  }

  // Must stay the first member: members are initialised in the order they are declared, and store_
  // takes its path from tmp_. It is also destroyed last, after the store that has its file in it.
  testsupport::TempDir tmp_;
  std::string old_home_;
  config::Store store_{tmp_.path() / "conf.json", [](const char*) { return std::string(); }};
  // Declared after store_, so it is destroyed first and no command registered with store_ outlives
  // it.
  hub::Hub hub_{"acme", "h1"};
};

TEST_F(FontCommandsTest, Registered) {
  auto cmds = hub_.ListCommands();
  // The count is taken before the lookups below, because operator[] on a standard map adds a name
  // that is missing.
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds["print"],
            (std::vector<std::string>{"name", "payload", "text", "align", "font", "wait", "job_key",
                                      "format", "size", "dither", "upscale", "copies", "sides",
                                      "pages", "media", "orientation", "fit", "color", "tray"}));
  EXPECT_EQ(cmds["printer_capabilities"], std::vector<std::string>{"name"});
  // nullopt is not the same as an empty list: a command registered with an empty vector of
  // parameter names would fail here.
  EXPECT_EQ(cmds["list_fonts"], std::nullopt);
  EXPECT_EQ(cmds["install_font"], (std::vector<std::string>{"name", "payload"}));
  EXPECT_EQ(cmds["remove_font"], (std::vector<std::string>{"name"}));
}

// A font directory that does not exist is no error: the list then holds the built-in entry alone.
TEST_F(FontCommandsTest, ListWithoutDirectory) {
  auto out = Run("list_fonts", {});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result, Names({"(default)"}));
}

// Each case but one has a single defect. "name and payload missing" has two, and fixes that the
// name is reported first. A name of the wrong type, here the number 5, is answered like a missing
// one. The payload good is a real font, so the cases that use it can fail by their name only.
TEST_F(FontCommandsTest, InstallFailures) {
  const std::string good = base::base64::Encode(std::string(fonts::DefaultFont()));
  // The length is given because the literal starts with a zero byte: without it the string would
  // be built up to the first zero and be empty. With the 60 zeros added next it is 64 bytes long,
  // so it gets past the "font data too short" answer that the ten bytes of "font bytes" receive.
  std::string header_only("\0\1\0\0", 4);
  header_only += std::string(60, '\0');
  struct Case {
    const char* name;
    hub::Params params;
    std::string payload;
    // Whether the outcome carries the value true beside its error. Only the unusable name does;
    // the refusals of a parameter or of the font data carry no result.
    bool result_true;
    std::string error;
  };
  const Case cases[] = {
      {"no name", {}, good, false, "missing required parameter: name"},
      {"name not a string",
       {{"name", Value(5.0)}},
       good,
       false,
       "missing required parameter: name"},
      {"name and payload missing", {}, "", false, "missing required parameter: name"},
      {"no payload",
       {{"name", Value("Roboto")}},
       "",
       false,
       "missing required parameter: payload (base64 font data)"},
      {"not base64",
       {{"name", Value("Roboto")}},
       "@@@@",
       false,
       "invalid base64 font data: illegal base64 data at input byte 0"},
      // Opened as a font before it is stored: bytes that are none are refused.
      {"too short for a font",
       {{"name", Value("Roboto")}},
       base::base64::Encode("font bytes"),
       false,
       "invalid font data: font data too short"},
      {"not a TrueType font",
       {{"name", Value("Roboto")}},
       base::base64::Encode("<html>not a font at all</html>"),
       false,
       "invalid font data: not a TrueType font"},
      {"a TrueType header and nothing of a font after it",
       {{"name", Value("Roboto")}},
       base::base64::Encode(header_only),
       false,
       "invalid font data: "},
      {"unusable name",
       {{"name", Value("../x")}},
       good,
       true,
       "invalid font name \"../x\": must be a plain file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Run("install_font", c.params, c.payload);
    // ASSERT rather than EXPECT, since the lines below dereference out.error. It leaves the whole
    // test, so the cases after a failing one do not run.
    ASSERT_TRUE(out.error);
    // An expected text ending in ": " is a prefix: the answer must begin with it and go on, so
    // some reason has to follow, but its wording is left open. Any other text must match exactly.
    if (c.error.ends_with(": ")) {
      EXPECT_THAT(out.error->text(), ::testing::StartsWith(c.error));
      EXPECT_GT(out.error->text().size(), c.error.size());
    } else {
      EXPECT_EQ(out.error->text(), c.error);
    }
    EXPECT_EQ(out.result.has_value(), c.result_true);
    if (c.result_true) {
      EXPECT_EQ(*out.result, Value(true));
    }
    // Nothing written anywhere.
    EXPECT_FALSE(fs::exists(Dir()));
    // Stricter than the check on Dir(): a stray file anywhere in the home directory fails too. The
    // cases share one home, so what one of them leaves behind also fails those after it.
    EXPECT_TRUE(fs::is_empty(Home()));
  }
}

// Follows one font through its life. The file is named after the font with .ttf added and holds
// the decoded bytes unchanged, while list_fonts shows the name without the ending.
TEST_F(FontCommandsTest, InstallListRemove) {
  const std::string font(fonts::DefaultFont());
  auto in = Run("install_font", {{"name", Value("Roboto")}}, base::base64::Encode(font));
  // The message after << is evaluated only when the check fails, that is when there is an error to
  // read, so a successful install does not dereference an empty error.
  EXPECT_FALSE(in.error) << in.error->text();
  EXPECT_EQ(in.result, Value(true));
  EXPECT_EQ(testsupport::ReadAll(Dir() / "Roboto.ttf"), font);
  EXPECT_EQ(Run("list_fonts", {}).result, Names({"(default)", "Roboto"}));

  auto rm = Run("remove_font", {{"name", Value("Roboto")}});
  EXPECT_FALSE(rm.error);
  EXPECT_EQ(rm.result, Value(true));
  EXPECT_EQ(Run("list_fonts", {}).result, Names({"(default)"}));

  // Removing twice is an error, not a silent success. The outcome still carries true beside it,
  // whereas the call without a name further down has no result at all.
  auto again = Run("remove_font", {{"name", Value("Roboto")}});
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->text(), "font \"Roboto\" not found");
  EXPECT_EQ(again.result, Value(true));

  auto missing = Run("remove_font", {});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text(), "missing required parameter: name");
  EXPECT_FALSE(missing.result);
}

// The print command over recording back-ends and a private store.
class PrintCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrintBackends b;
    // Shared by the back-ends below. It notes the call before it looks at fail, so a failing print
    // still counts as having reached its back-end. It reads fail through this on each call, which
    // lets a test set the flag after SetUp has run.
    auto record = [this](std::string what) {
      calls.push_back(std::move(what));
      // Both returns spell out the Result type, because the lambda's return type is deduced and
      // the two must agree.
      if (fail) return base::Result<std::string>(std::unexpected(base::Error("printer offline")));
      return base::Result<std::string>("Sent");
    };
    // Captures by value, so each back-end owns a copy of record, which is a local of SetUp and
    // gone when jobs arrive. A reference would dangle.
    b.a4 = [=](const std::string& d, const std::string& p, const printers::A4Options& o,
               std::chrono::seconds, printers::JobTrace&) {
      // Each job option is added as " name=value" in the order CupsJobOptions gives them, so two
      // copies read "a4 Office QQ== copies=2" and a job without options ends after its payload.
      std::string opts;
      for (const auto& [name, value] : printers::CupsJobOptions(o))
        opts += " " + name + "=" + value;
      return record("a4 " + d + " " + p + opts);
    };
    // The Office queue prints one side on A4 or Letter from two trays;
    // "Broken" cannot be asked.
    b.a4_capabilities = [](const std::string& queue) -> base::Result<printers::A4Capabilities> {
      // Makes the question itself fail. A job for Broken that has options is therefore refused,
      // while one without options prints, which shows that the printer is asked only when there is
      // something to check.
      if (queue == "Broken") return base::Fail("no such printer queue");
      printers::A4Capabilities c;
      c.media = {"iso_a4_210x297mm", "na_letter_8.5x11in"};
      c.sides = {"one-sided"};
      c.color = {"monochrome"};
      c.trays = {"tray-1", "manual"};
      c.orientations = {"portrait", "landscape"};
      c.fit = {"fit", "none"};
      // Lower than the general limit of 999, so the two checks can be told apart: 1000 copies fail
      // with "expected 1 to 999" for any printer, 100 copies pass that and fail with "it offers 1
      // to 99".
      c.copies_max = 99;
      c.page_ranges = true;
      return c;
    };
    // A wait of zero seconds stands for no wait and leaves no trace in the record; 30 seconds add
    // " wait 30". The payload arrives decoded, so finding G0A= again after encoding shows that the
    // bytes came through whole.
    b.receipt = [=](const printers::Destination& d, const std::string& p, std::chrono::seconds w,
                    printers::JobTrace&) {
      // Only one of the two fields matters, depending on the kind: Till gives "spooler:Bar" and
      // Drawer "device:/dev/usb/lp9".
      const std::string where = d.kind == printers::Destination::Kind::Device ? d.path : d.queue;
      // The receipt back-end takes bytes; recorded in base64, as sent.
      return record("receipt " + std::string(printers::KindName(d.kind)) + ":" + where + " " +
                    base::base64::Encode(p) +
                    (w.count() ? " wait " + std::to_string(w.count()) : ""));
    };
    b.label = [=](const std::string& m, const std::string& p, printers::JobTrace&) {
      return record("label " + m + " " + p);
    };
    // The brackets make an empty font visible: a label without one records "[]", one with Roboto
    // "[Roboto]".
    b.label_text = [=](const std::string& m, const std::string& t, const std::string& a,
                       const std::string& f, printers::JobTrace&) {
      return record("text " + m + " " + t + " " + a + " [" + f + "]");
    };
    b.font_installed = [](const std::string& font) { return font == "Roboto"; };
    // Copied before b is moved into the command on the next line; afterwards b could no longer be
    // relied on. The copy lets a test alter one setting and register print again.
    backends_ = b;
    hub_.Register("print", PrintCommand(store_, std::move(b)));
    // Types are stored in mixed case here and in lower case further down, so the jobs also show
    // that the case of a type does not matter.
    ASSERT_TRUE(store_.SetPrinterType("Office", "A4", std::nullopt, std::nullopt));
    ASSERT_TRUE(store_.SetPrinterType("Till", "Receipt", std::nullopt, "Bar"));
    // Its last argument is the name of the socket printer added on the next line, and jobs for
    // Drawer go to that printer's device path. For Till the same argument names no socket printer
    // and is used as a spooler queue.
    ASSERT_TRUE(store_.SetPrinterType("Drawer", "receipt", std::nullopt, "usb"));
    // Serves twice: as the device behind Drawer, and as a printer that has no type of its own and
    // is therefore refused when named directly.
    ASSERT_TRUE(store_.AddSocketPrinter("usb", "", 0, "/dev/usb/lp9"));
    ASSERT_TRUE(store_.SetPrinterType("QL", "label", "Brother|QL-820NWB", std::nullopt));
    // The model is all that follows the first bar, so this one gives "QL|x". NoBar has a model
    // text without a bar and NoModel has none; the two get different errors.
    ASSERT_TRUE(store_.SetPrinterType("QLbars", "label", "B|QL|x", std::nullopt));
    ASSERT_TRUE(store_.SetPrinterType("NoBar", "label", "QL-800", std::nullopt));
    ASSERT_TRUE(store_.SetPrinterType("NoModel", "label", std::nullopt, std::nullopt));
    ASSERT_TRUE(store_.SetPrinterType("Laser", "laser", std::nullopt, std::nullopt));
    ASSERT_TRUE(store_.SetPrinterType("Broken", "a4", std::nullopt, std::nullopt));
    ASSERT_TRUE(store_.SetPrinterAlias("front", "Office"));
    // An alias of an alias. It resolves one step, to "front", which is itself no printer, so a job
    // for chain is refused although front alone works.
    ASSERT_TRUE(store_.SetPrinterAlias("chain", "front"));
  }

  testsupport::TempDir tmp_;
  config::Store store_{tmp_.path() / "conf.json", [](const char*) { return std::string(); }};
  hub::Hub hub_{"acme", "h1"};
  PrintBackends backends_;  // as registered for print
  // The calls the back-ends received, oldest first, each as one line of text. Tests that run
  // several jobs clear it between them.
  std::vector<std::string> calls;
  bool fail = false;
};

TEST_F(PrintCommandTest, Table) {
  struct Case {
    const char* name;
    // Kept as JSON text, so a case can tell a number from a string and null from an absent key:
    // copies 12 and "12" are both accepted, and a null wait counts as none.
    const char* params;
    const char* payload;
    const char* output;  // encoded; "<none>" when there is no result
    const char* error;
    const char* call;  // what reached a back-end; "" for nothing
  };
  // The cases fix the order of the checks as well as their texts. A missing payload is reported
  // before an unknown printer. An option is first held against its general form, so sides "both"
  // is answered with the full list of values, and only then against what the printer offers, so a
  // valid "two-sided-long-edge" is answered with the printer's own list. Refusals name the printer
  // as the caller did, "front" and not "Office". Align and font are checked for text labels only:
  // wrong values do not stop an image label.
  const Case cases[] = {
      {"no name", "{}", "QQ==", "<none>", "missing required parameter: name", ""},
      {"no payload, unknown name", R"({"name":"nobody"})", "", "<none>",
       "missing required parameter: payload", ""},
      {"unknown printer", R"({"name":"nobody"})", "QQ==", "<none>",
       R"(unknown printer "nobody": no such printer)", ""},
      {"a name in the wrong case", R"({"name":"office"})", "QQ==", "<none>",
       R"(unknown printer "office": no such printer (did you mean "Office"?))", ""},
      {"an alias in the wrong case", R"({"name":"FRONT"})", "QQ==", "<none>",
       R"(unknown printer "FRONT": no such printer (did you mean "front"?))", ""},
      {"a socket printer without a type", R"({"name":"usb"})", "QQ==", "<none>",
       R"(unknown printer "usb": not an active printer; set its type first)", ""},
      {"a4 in capitals", R"({"name":"Office"})", "QQ==", R"("Sent")", "", "a4 Office QQ=="},
      {"alias to an a4", R"({"name":"front"})", "QQ==", R"("Sent")", "", "a4 Office QQ=="},
      {"a4 with a wait is refused, nothing printed", R"({"name":"Office","wait":30})",
       "QQ==", "<none>",
       "invalid wait: an a4 printer's job cannot be followed (wait is for receipt printers); send "
       "the document without wait",
       ""},
      {"a4 options as CUPS job attributes",
       R"({"name":"front","copies":2,"sides":"one-sided","pages":"1-3,5","media":"a4",)"
       R"("orientation":"Landscape","fit":"fit","color":"monochrome","tray":"manual"})",
       "QQ==", R"("Sent")", "",
       "a4 Office QQ== copies=2 sides=one-sided page-ranges=1-3,5 media=iso_a4_210x297mm "
       "orientation-requested=4 print-scaling=fit print-color-mode=monochrome media-source=manual"},
      {"null and empty options are none", R"({"name":"Office","copies":null,"sides":""})",
       "QQ==", R"("Sent")", "", "a4 Office QQ=="},
      {"copies as a string", R"({"name":"Office","copies":"12"})", "QQ==", R"("Sent")", "",
       "a4 Office QQ== copies=12"},
      {"an option the printer does not offer is refused, nothing printed",
       R"({"name":"front","sides":"two-sided-long-edge"})", "QQ==", "<none>",
       R"(sides "two-sided-long-edge" is not supported by "front": it offers one-sided)", ""},
      {"paper it does not have", R"({"name":"Office","media":"Legal"})", "QQ==", "<none>",
       R"(media "Legal" is not supported by "Office": it offers iso_a4_210x297mm, )"
       R"(na_letter_8.5x11in)",
       ""},
      {"more copies than it makes", R"({"name":"Office","copies":100})", "QQ==", "<none>",
       R"(copies 100 is not supported by "Office": it offers 1 to 99)", ""},
      {"a tray it does not name", R"({"name":"Office","tray":"tray-9"})", "QQ==", "<none>",
       R"(tray "tray-9" is not supported by "Office": it offers tray-1, manual)", ""},
      {"colour on a monochrome printer", R"({"name":"Office","color":"color"})", "QQ==", "<none>",
       R"(color "color" is not supported by "Office": it offers monochrome)", ""},
      {"a printer that cannot be asked", R"({"name":"Broken","copies":2})", "QQ==", "<none>",
       R"(the options of printer "Broken" cannot be checked: no such printer queue)", ""},
      {"without options it is not asked", R"({"name":"Broken"})", "QQ==", R"("Sent")", "",
       "a4 Broken QQ=="},
      {"option values outside their lists", R"({"name":"Office","sides":"both"})", "QQ==", "<none>",
       R"(invalid sides "both": expected one-sided, two-sided-long-edge or two-sided-short-edge)",
       ""},
      {"copies out of range", R"({"name":"Office","copies":1000})", "QQ==", "<none>",
       "invalid copies 1000: expected 1 to 999", ""},
      {"copies not whole", R"({"name":"Office","copies":1.5})", "QQ==", "<none>",
       "invalid copies 1.5: expected 1 to 999", ""},
      {"copies of zero", R"({"name":"Office","copies":"0"})", "QQ==", "<none>",
       R"(invalid copies "0": expected 1 to 999)", ""},
      {"pages backwards", R"({"name":"Office","pages":"3-1"})", "QQ==", "<none>",
       R"(invalid pages "3-1": expected page numbers and ranges in ascending order such as 1-3,5)",
       ""},
      {"pages overlapping", R"({"name":"Office","pages":"1-3,2"})", "QQ==", "<none>",
       R"(invalid pages "1-3,2": expected page numbers and ranges in ascending order such as 1-3,5)",
       ""},
      {"pages of nothing", R"({"name":"Office","pages":"1,"})", "QQ==", "<none>",
       R"(invalid pages "1,": expected page numbers and ranges in ascending order such as 1-3,5)",
       ""},
      {"an option that is not a text", R"({"name":"Office","orientation":90})", "QQ==", "<none>",
       "invalid orientation 90: expected a text", ""},
      {"orientation outside its list", R"({"name":"Office","orientation":"upside-down"})", "QQ==",
       "<none>", R"(invalid orientation "upside-down": expected portrait or landscape)", ""},
      {"a4 with a null wait prints", R"({"name":"Office","wait":null})", "QQ==", R"("Sent")", "",
       "a4 Office QQ=="},
      {"aliases resolve one step", R"({"name":"chain"})", "QQ==", "<none>",
       R"(unknown printer "chain" (an alias of "front"): no such printer)", ""},
      {"receipt on its device", R"({"name":"Till"})", "G0A=", R"("Sent")", "",
       "receipt spooler:Bar G0A="},
      {"receipt on a socket printer's device", R"({"name":"Drawer"})", "G0A=", R"("Sent")", "",
       "receipt device:/dev/usb/lp9 G0A="},
      {"receipt with a wait", R"({"name":"Till","wait":30})", "G0A=", R"("Sent")", "",
       "receipt spooler:Bar G0A= wait 30"},
      {"wait as a string", R"({"name":"Till","wait":"120"})", "G0A=", R"("Sent")", "",
       "receipt spooler:Bar G0A= wait 120"},
      {"null wait is none", R"({"name":"Till","wait":null})", "G0A=", R"("Sent")", "",
       "receipt spooler:Bar G0A="},
      {"wait out of range", R"({"name":"Till","wait":121})", "G0A=", "<none>",
       "invalid wait: want whole seconds from 1 to 120", ""},
      {"wait of zero", R"({"name":"Till","wait":0})", "G0A=", "<none>",
       "invalid wait: want whole seconds from 1 to 120", ""},
      {"wait not whole", R"({"name":"Till","wait":2.5})", "G0A=", "<none>",
       "invalid wait: want whole seconds from 1 to 120", ""},
      {"wait not a number", R"({"name":"Till","wait":"soon"})", "G0A=", "<none>",
       "invalid wait: want whole seconds from 1 to 120", ""},
      {"label image", R"({"name":"QL"})", "iVBO", R"("Sent")", "", "label QL-820NWB iVBO"},
      {"text label centred", R"({"name":"QL","text":true})", "Hello", R"("Sent")", "",
       "text QL-820NWB Hello center []"},
      {"text label by string", R"({"name":"QL","text":"TRUE","align":"left","font":"Roboto"})",
       "Hi", R"("Sent")", "", "text QL-820NWB Hi left [Roboto]"},
      {"align in capitals", R"({"name":"QL","text":true,"align":"RIGHT"})", "Hi", R"("Sent")", "",
       "text QL-820NWB Hi right []"},
      {"an align of none of the three is refused, nothing printed",
       R"({"name":"QL","text":true,"align":"middle"})", "Hi", "<none>",
       R"(invalid align "middle": expected left, center or right)", ""},
      {"an unknown font is refused, nothing printed", R"({"name":"QL","text":true,"font":"Nope"})",
       "Hi", "<none>",
       R"(unknown font "Nope": install it with install_font, or leave font out for the built-in font)",
       ""},
      {"align and font do not concern an image label",
       R"({"name":"QL","align":"middle","font":"Nope"})", "iVBO", R"("Sent")", "",
       "label QL-820NWB iVBO"},
      {"text yes prints an image", R"({"name":"QL","text":"yes"})", "iVBO", R"("Sent")", "",
       "label QL-820NWB iVBO"},
      {"a text label that looks like base64 is printed as given", R"({"name":"QL","text":true})",
       "VGFibGUgMTI=", R"("Sent")", "", "text QL-820NWB VGFibGUgMTI= center []"},
      {"model after the first bar", R"({"name":"QLbars"})", "iVBO", R"("Sent")", "",
       "label QL|x iVBO"},
      {"a label with a wait is refused, nothing printed", R"({"name":"QL","wait":5})", "iVBO",
       "<none>",
       "invalid wait: a label's job cannot be followed (wait is for receipt and a4 printers); "
       "send the label without wait",
       ""},
      {"a job key that is not one is refused, nothing printed", R"({"name":"Till","job_key":""})",
       "G0A=", "<none>",
       "invalid job_key: job key must be 1 to 128 printable ASCII characters (codes 32 to 126)",
       ""},
      {"model without a bar", R"({"name":"NoBar"})", "iVBO", "<none>",
       "invalid model format, expected Class|Model", ""},
      {"label without a model", R"({"name":"NoModel"})", "iVBO", "<none>",
       "missing model for label printer", ""},
      {"other type", R"({"name":"Laser"})", "QQ==", "<none>", "unsupported printer type: laser",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run in one fixture, so the record has to be emptied or the calls of earlier cases
    // would be counted here.
    calls.clear();
    auto p = base::json::Parse(c.params);
    hub::Outcome o = hub_.Process("print", p->as_object(), c.payload);
    EXPECT_EQ(o.result ? base::json::Encode(*o.result) : "<none>", c.output);
    EXPECT_EQ(o.error ? o.error->text() : "", c.error);
    // Compares the first call only; the limit of one call on the next line completes the check.
    // Together they catch a job that is printed twice.
    EXPECT_EQ(calls.empty() ? "" : calls[0], c.call);
    EXPECT_LE(calls.size(), 1u);
  }
}

TEST_F(PrintCommandTest, PrinterCapabilities) {
  // SetUp registers only print, so this test adds the command itself, with a printer that offers
  // less than the one in SetUp.
  hub_.Register("printer_capabilities",
                PrinterCapabilitiesCommand(store_, [](const std::string& queue) {
                  if (queue == "Broken") {
                    return base::Result<printers::A4Capabilities>(
                        std::unexpected(base::Error("no such printer queue")));
                  }
                  // The lists not set here must still appear in the answer, as empty arrays, as
                  // for color, fit, orientations and trays.
                  printers::A4Capabilities c;
                  c.media = {"iso_a4_210x297mm"};
                  c.media_default = "iso_a4_210x297mm";
                  c.sides = {"one-sided", "two-sided-long-edge"};
                  c.resolutions = {"600dpi"};
                  c.copies_max = 99;
                  c.page_ranges = true;
                  return base::Result<printers::A4Capabilities>(c);
                }));
  // In the first case the answer's name is the alias that was asked for and its queue is the
  // printer behind it. Till shows that a printer of another type is refused with its type named.
  struct Case {
    const char* params;
    const char* output;
    const char* error;
  } cases[] = {
      {R"({"name":"front"})",
       R"({"color":[],"copies":{"max":99,"min":1},"fit":[],"media":["iso_a4_210x297mm"],)"
       R"("media_default":"iso_a4_210x297mm","name":"front","orientations":[],"pages":true,)"
       R"("queue":"Office","resolutions":["600dpi"],"sides":["one-sided","two-sided-long-edge"],)"
       R"("trays":[]})",
       ""},
      {"{}", "<none>", "missing required parameter: name"},
      {R"({"name":"nobody"})", "<none>", R"(unknown printer "nobody": no such printer)"},
      {R"({"name":"Till"})", "<none>",
       R"(printer "Till" is a receipt printer: capabilities are known for a4 printers only)"},
      {R"({"name":"Broken"})", "<none>",
       R"(the capabilities of printer "Broken" cannot be read: no such printer queue)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto p = base::json::Parse(c.params);
    hub::Outcome o = hub_.Process("printer_capabilities", p->as_object(), "");
    EXPECT_EQ(o.result ? base::json::Encode(*o.result) : "<none>", c.output);
    EXPECT_EQ(o.error ? o.error->text() : "", c.error);
  }
}

// Where the A4 road takes no options (the Windows shell), options the
// printer offers are still refused, saying why, and nothing is printed; an
// option it does not offer is named first; a job without options prints.
TEST_F(PrintCommandTest, OptionsARoadCannotPrintAreRefusedAfterTheirCheck) {
  backends_.a4_options_printed = false;
  // Takes the place of the command SetUp registered under the same name. The copied back-ends
  // still record into this fixture's calls.
  hub_.Register("print", PrintCommand(store_, backends_));
  // Two copies lie within the printer's 99, so that job passes the option check and is refused
  // only because options cannot be printed. The two-sided job fails the option check first and
  // gets that text instead.
  const struct {
    base::json::Object params;
    const char* error;
  } cases[] = {
      {{{"name", "Office"}, {"copies", 2.0}},
       "the options of printer \"Office\" cannot be printed on this system yet: the application "
       "registered to print PDF documents takes no job options; send the document without "
       "options"},
      {{{"name", "Office"}, {"sides", "two-sided-long-edge"}},
       R"(sides "two-sided-long-edge" is not supported by "Office": it offers one-sided)"},
      {{{"name", "Office"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    calls.clear();
    hub::Outcome o = hub_.Process("print", c.params, "QQ==");
    EXPECT_EQ(o.error ? o.error->text() : "", c.error);
    // *c.error is the first character of the expected text, zero when it is empty: a case with an
    // error expects no call, one without expects exactly one.
    EXPECT_EQ(calls.size(), *c.error ? 0u : 1u);
  }
}

// A failure in the back-end differs from a refusal before it: the result is present as an empty
// text, where a refused job has no result at all.
TEST_F(PrintCommandTest, BackEndFailureKeepsItsTextAsOutput) {
  fail = true;
  hub::Outcome o = hub_.Process("print", {{"name", "Office"}}, "QQ==");
  EXPECT_EQ(o.result, Value(""));
  EXPECT_EQ(o.error->text(), "printer offline");
}

TEST_F(PrintCommandTest, UnreadableStoreIsAnUnknownPrinter) {
  // A directory in place of the settings file makes reading fail whatever the user's rights, which
  // changed permissions would not do for root. The file SetUp wrote has to go first, since
  // create_directory does not replace a file. The refusal also shows that print does not fall back
  // on settings read earlier.
  fs::remove(store_.path());
  fs::create_directory(store_.path());
  hub::Outcome o = hub_.Process("print", {{"name", "Office"}}, "QQ==");
  // Only the start is compared, because the reason after it comes from the failed read and may
  // differ between systems.
  EXPECT_THAT(o.error->text(),
              ::testing::StartsWith(R"(unknown printer "Office": the settings cannot be read: )"));
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace commands

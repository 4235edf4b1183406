/*
 * Checks the mapping from driver answers to capabilities without a real printer. RecordingDevice
 * plays the driver: a test fills in its public fields, runs DeviceA4Capabilities and then inspects
 * both the result and the log of calls. The pure mappings, PaperMedia, SidesOffered and
 * DuplexMode, are tested directly with small tables of values. Two of the tests also feed the
 * capabilities to CheckA4Options, to show that the words produced here are the ones that check
 * compares.
 */
#include "printers/a4_device_caps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace printers {
namespace {

using ::testing::ElementsAre;

// A driver's answers, and the calls that asked for them.
class RecordingDevice final : public PrinterDevice {
 public:
  base::Result<DeviceDefaults> Defaults(const std::string& printer) override {
    calls.push_back("Defaults " + printer);
    // Logged before failing, so a refused question still shows in calls.
    if (!known) return base::Fail("cannot open printer \"" + printer + "\": no such printer");
    return defaults;
  }
  std::vector<DevicePaper> Papers(const std::string& printer) override {
    calls.push_back("Papers " + printer);
    return papers;
  }
  std::vector<std::string> Bins(const std::string& printer) override {
    calls.push_back("Bins " + printer);
    return bins;
  }
  std::vector<std::pair<long, long>> Resolutions(const std::string& printer) override {
    calls.push_back("Resolutions " + printer);
    return resolutions;
  }
  long Ask(const std::string& printer, Value value) override {
    calls.push_back("Ask " + printer);
    auto it = values.find(value);
    // A value the test did not set answers -1, the driver's way of saying it cannot tell.
    return it == values.end() ? -1 : it->second;
  }

  // Set to false, this makes Defaults fail as for a printer the spooler does not have.
  bool known = true;
  DeviceDefaults defaults;
  std::vector<DevicePaper> papers;
  std::vector<std::string> bins;
  std::vector<std::pair<long, long>> resolutions;
  std::map<Value, long> values;
  // Holds one entry per question, the kind of question followed by the printer name, in the order
  // asked.
  std::vector<std::string> calls;
};

// Covers the three ways to a name: a known id, an unknown id whose driver name MediaName
// recognises, and an unknown id whose name passes through unchanged. An unknown id with no name
// gives an empty string.
TEST(PaperMediaTest, WindowsIdsAndNamesBecomeTheMediaNamesCupsUses) {
  const struct {
    DevicePaper paper;
    const char* media;
  } cases[] = {
      {{9, "A4"}, "iso_a4_210x297mm"},
      {{9, "A4 (driver's own words)"}, "iso_a4_210x297mm"},  // the id decides
      {{11, ""}, "iso_a5_148x210mm"},
      {{1, "Letter"}, "na_letter_8.5x11in"},
      {{5, "Legal"}, "na_legal_8.5x14in"},
      {{70, "A6"}, "iso_a6_105x148mm"},
      {{27, "Envelope DL"}, "iso_dl_110x220mm"},
      {{300, "a4"}, "iso_a4_210x297mm"},  // a driver's own id named as a caller names A4
      {{301, "Letter"}, "na_letter_8.5x11in"},
      {{302, "Receipt 80x200mm"}, "Receipt 80x200mm"},  // a size the printer names, as named
      {{303, ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paper.name + " " + std::to_string(c.paper.id));
    EXPECT_EQ(PaperMedia(c.paper), c.media);
  }
}

TEST(SidesTest, DuplexFlagGivesTheSidesAndSidesGiveTheDevmodeDuplex) {
  EXPECT_THAT(SidesOffered(1),
              ElementsAre("one-sided", "two-sided-long-edge", "two-sided-short-edge"));
  EXPECT_THAT(SidesOffered(0), ElementsAre("one-sided"));
  EXPECT_THAT(SidesOffered(-1), ElementsAre("one-sided"));  // the driver cannot say
  EXPECT_EQ(DuplexMode("one-sided"), 1);                    // DMDUP_SIMPLEX
  EXPECT_EQ(DuplexMode("two-sided-long-edge"), 2);          // DMDUP_VERTICAL
  EXPECT_EQ(DuplexMode("two-sided-short-edge"), 3);         // DMDUP_HORIZONTAL
  EXPECT_EQ(DuplexMode("both"), 0);
}

TEST(DeviceA4CapabilitiesTest, ADuplexColourPrinterWithTrays) {
  RecordingDevice d;
  d.defaults.paper = 9;
  // Papers 9 and 300 both become iso_a4_210x297mm, so the second is dropped, and paper 302 has
  // neither a known id nor a name and is dropped too: five papers give three media. Default id 9
  // gives media_default.
  d.papers = {{1, "Letter"}, {9, "A4"}, {300, "A4"}, {301, "Custom 100x100"}, {302, ""}};
  d.bins = {"Tray 1", "Manual Feed", "Tray 1", ""};
  // The repeated 600x600 is listed once and the 0x0 pair is skipped, which leaves two resolutions.
  d.resolutions = {{600, 600}, {1200, 600}, {600, 600}, {0, 0}};
  d.values = {{PrinterDevice::Value::kDuplex, 1},
              {PrinterDevice::Value::kColorDevice, 1},
              {PrinterDevice::Value::kCopies, 999},
              {PrinterDevice::Value::kOrientation, 90}};
  auto c = DeviceA4Capabilities(d, "Office");
  ASSERT_TRUE(c) << c.error().text();
  // Comparing the whole encoded object also pins what the device is not asked about: fit stays
  // empty and pages stays false.
  EXPECT_EQ(base::json::Encode(ToJson(*c)),
            R"({"color":["color","monochrome"],"copies":{"max":999,"min":1},"fit":[],)"
            R"("media":["na_letter_8.5x11in","iso_a4_210x297mm","Custom 100x100"],)"
            R"("media_default":"iso_a4_210x297mm","orientations":["portrait","landscape"],)"
            R"("pages":false,"resolutions":["600dpi","1200x600dpi"],)"
            R"("sides":["one-sided","two-sided-long-edge","two-sided-short-edge"],)"
            R"("trays":["Tray 1","Manual Feed"]})");
  // Every question must carry the printer's name as the caller gave it.
  for (const auto& call : d.calls) EXPECT_THAT(call, ::testing::EndsWith(" Office"));
  // The check works on the answer as on CUPS's.
  A4Options o;
  o.sides = "two-sided-short-edge";
  o.media = "a4";
  o.tray = "Manual Feed";
  o.color = "color";
  o.orientation = "landscape";
  // CheckA4Options returns a refusal or nothing, so a false value means the options were accepted.
  EXPECT_FALSE(CheckA4Options(o, *c, "Office"));
}

TEST(DeviceA4CapabilitiesTest, APlainPrinterAndOneThatCannotSay) {
  RecordingDevice d;
  d.papers = {{9, "A4"}};
  d.values = {{PrinterDevice::Value::kDuplex, 0},
              {PrinterDevice::Value::kColorDevice, 0},
              {PrinterDevice::Value::kOrientation, 0}};  // copies: -1, the driver cannot say
  auto c = DeviceA4Capabilities(d, "Office");
  ASSERT_TRUE(c);
  // The fake's default paper id is 0, which matches no paper in the list, so media_default is
  // never filled.
  EXPECT_EQ(c->media_default, "");  // the DEVMODE names no paper
  EXPECT_THAT(c->sides, ElementsAre("one-sided"));
  EXPECT_THAT(c->color, ElementsAre("monochrome"));
  EXPECT_THAT(c->orientations, ElementsAre("portrait"));
  // The missing kCopies entry answers -1, and the lower bound raises it to 1.
  EXPECT_EQ(c->copies_max, 1);
  A4Options o;
  o.sides = "two-sided-long-edge";
  auto refused = CheckA4Options(o, *c, "Office");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(),
            R"(sides "two-sided-long-edge" is not supported by "Office": it offers one-sided)");
}

TEST(DeviceA4CapabilitiesTest, AnUnknownPrinterIsRefusedWithoutFurtherQuestions) {
  RecordingDevice d;
  d.known = false;
  auto c = DeviceA4Capabilities(d, "Nowhere");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), R"(cannot open printer "Nowhere": no such printer)");
  // Defaults is the single call made: its failure returns before papers, bins or capabilities are
  // asked for.
  EXPECT_THAT(d.calls, ElementsAre("Defaults Nowhere"));
}

}  // namespace
}  // namespace printers

/*
 * Runs EnumeratePrinters and EnumerateScanners against an in-memory enumeration, so the sizing,
 * naming and closing logic can be checked without a spooler or a device. The fake writes each call
 * into a log as text, and the tests compare both the answer and that log. Printers and devices are
 * set as plain fields before the run; arrivals and failures are used up as calls come in. Answers
 * come in three kinds the tests keep apart: names, nullopt for none found, and an empty vector for
 * a list that could not be read.
 */
#include "commands/enumerate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/utf16.h"

namespace commands {
namespace {

using ::testing::ElementsAre;

// An enumeration for tests: lays records out as the system does, records
// every call as text, and fails the operations named in `fail`.
class RecordingEnumeration : public DeviceEnumeration {
 public:
  struct Device {
    std::optional<std::string> friendly, desc;
  };
  std::vector<std::string> printers;
  // Printers that appear after each sizing call (a queue added meanwhile).
  std::vector<std::vector<std::string>> arriving;
  std::vector<Device> devices;
  // Fails() counts a positive number down by one per call, so 1 fails the first call and lets the
  // second through; -1 is not counted down and keeps failing.
  std::map<std::string, int> fail;  // operation -> how many calls fail (-1: all)
  std::vector<std::string> calls;

  Enumerated EnumPrinters(std::byte* buffer, std::uint32_t size, std::uint32_t* needed,
                          std::uint32_t* returned) override {
    // Logged before the failure check, so a call that fails still counts in the log.
    calls.push_back("EnumPrinters(" + std::to_string(size) + ")");
    *returned = 0;
    if (Fails("EnumPrinters")) return Enumerated::kFailed;
    // One record plus the zero-terminated text per printer. With 24-byte records, as on 64-bit,
    // "A" takes 24 + 4 = 28 bytes. Without printers the total is 0, so even the sizing call with
    // size 0 succeeds and returns no records.
    std::uint32_t bytes = 0;
    for (const auto& p : printers)
      bytes += sizeof(PrinterInfo4) + (base::ToUtf16(p).size() + 1) * sizeof(char16_t);
    *needed = bytes;
    if (size < bytes) {
      // The arrivals join after *needed was set, so the size just reported is already out of date
      // and the next call comes up short again.
      if (!arriving.empty()) {
        for (auto& p : arriving.front()) printers.push_back(p);
        arriving.erase(arriving.begin());
      }
      return Enumerated::kTooSmall;
    }
    auto* records = reinterpret_cast<PrinterInfo4*>(buffer);
    // The texts start right behind the last record, in the caller's buffer, as the spooler lays
    // them out. The name pointers therefore hold only as long as that buffer does.
    auto* text = reinterpret_cast<char16_t*>(buffer + printers.size() * sizeof(PrinterInfo4));
    for (const auto& p : printers) {
      std::u16string w = base::ToUtf16(p);
      std::memcpy(text, w.c_str(), (w.size() + 1) * sizeof(char16_t));
      *records++ = PrinterInfo4{text, nullptr, 0};
      text += w.size() + 1;
    }
    *returned = static_cast<std::uint32_t>(printers.size());
    return Enumerated::kOk;
  }

  Enumerated OpenImagingDevices(DeviceList* list) override {
    calls.push_back("OpenImagingDevices");
    if (Fails("OpenImagingDevices")) return Enumerated::kFailed;
    *list = this;
    return Enumerated::kOk;
  }
  Enumerated EnumDevice(DeviceList list, std::uint32_t index) override {
    // The handle goes into the log too, so a call made with a list other than the opened one would
    // show "?" and break the comparison.
    calls.push_back("EnumDevice(" + Handle(list) + ", " + std::to_string(index) + ")");
    if (Fails("EnumDevice")) return Enumerated::kFailed;
    return index < devices.size() ? Enumerated::kOk : Enumerated::kNoMoreItems;
  }
  Enumerated GetDeviceProperty(DeviceList list, std::uint32_t index, DeviceProperty p,
                               std::byte* buffer, std::uint32_t size,
                               std::uint32_t* needed) override {
    const bool friendly = p == DeviceProperty::kFriendlyName;
    calls.push_back(std::string(friendly ? "FriendlyName(" : "DeviceDesc(") + Handle(list) + ", " +
                    std::to_string(index) + ", " + std::to_string(size) + ")");
    const auto& v = friendly ? devices.at(index).friendly : devices.at(index).desc;
    // A missing property fails already on the sizing call, so the log shows one query with size 0
    // for it and no second one.
    if (!v) return Enumerated::kFailed;
    // The added zero is part of the size: "HP Scanjet" is 10 units plus the zero, 22 bytes, which
    // the caller's buffer rounds up to 24.
    std::u16string w = base::ToUtf16(*v) + u'\0';
    *needed = static_cast<std::uint32_t>(w.size() * sizeof(char16_t));
    if (size < *needed) return Enumerated::kTooSmall;
    std::memcpy(buffer, w.data(), *needed);
    return Enumerated::kOk;
  }
  void CloseDevices(DeviceList list) override {
    calls.push_back("CloseDevices(" + Handle(list) + ")");
  }

 private:
  // OpenImagingDevices hands out the fake's own address as the list, which gives the log a fixed
  // text instead of an address that changes per run.
  std::string Handle(DeviceList l) const { return l == this ? "h" : "?"; }
  bool Fails(const std::string& op) {
    auto it = fail.find(op);
    if (it == fail.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
  }
};

TEST(EnumeratePrinters, SizesTheBufferThenReadsTheNamesInOrder) {
  RecordingEnumeration e;
  e.printers = {"Office Laser", "\\\\srv\\Receipt 1", "Küche"};
  EXPECT_EQ(EnumeratePrinters(e),
            (std::vector<std::string>{"Office Laser", "\\\\srv\\Receipt 1", "Küche"}));
  // The second call's size depends on the record size of the platform, so the test fixes the text
  // of the first call alone.
  ASSERT_EQ(e.calls.size(), 2u);
  EXPECT_EQ(e.calls[0], "EnumPrinters(0)");
}

// The cases separate "none" from "could not ask": a spooler that fails although a printer exists
// gives an empty vector, while nothing left after cleaning gives nullopt. Cleaning trims blanks
// and tabs and drops empty names and the name "Name".
TEST(EnumeratePrinters, AnswersAsDiscoveryAlwaysDid) {
  struct {
    const char* name;
    std::vector<std::string> printers;
    int failures;
    NameList want;
  } cases[] = {
      {"no printer installed", {}, 0, std::nullopt},
      {"the spooler cannot be asked", {"A"}, -1, std::vector<std::string>{}},
      {"names cleaned as before", {" Bar\t", "Name", ""}, 0, std::vector<std::string>{"Bar"}},
      {"only a printer named Name", {"Name"}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    RecordingEnumeration e;
    e.printers = c.printers;
    if (c.failures) e.fail["EnumPrinters"] = c.failures;
    EXPECT_EQ(EnumeratePrinters(e), c.want) << c.name;
  }
}

// Call 1 sizes for A and B arrives; call 2 has room for A alone and C arrives; call 3 is short of
// C; call 4 fits all three.
TEST(EnumeratePrinters, AsksAgainWhenPrintersArriveWhileSizing) {
  RecordingEnumeration e;
  e.printers = {"A"};
  e.arriving = {{"B"}, {"C"}};
  EXPECT_EQ(EnumeratePrinters(e), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(e.calls.size(), 4u);

  // A list that never settles is given up, not asked for ever.
  RecordingEnumeration endless;
  endless.printers = {"A"};
  // Each round adds another printer, so no buffer is ever large enough. The sizing call and four
  // rounds make five calls, after which the list counts as unreadable.
  endless.arriving.assign(100, {"more"});
  EXPECT_EQ(EnumeratePrinters(endless), std::vector<std::string>{});
  EXPECT_LT(endless.calls.size(), 10u);
}

TEST(EnumerateScanners, FriendlyNameElseDescriptionAndTheListIsClosed) {
  RecordingEnumeration e;
  e.devices = {{"Canon LiDE 300", "WIA Scanner"},
               {std::nullopt, "HP Scanjet"},
               {std::nullopt, std::nullopt}};
  EXPECT_EQ(EnumerateScanners(e), (std::vector<std::string>{"Canon LiDE 300", "HP Scanjet"}));
  // Buffers grow in steps of 8 bytes: "Canon LiDE 300" needs 15 units, 30 bytes, and is asked for
  // with 32. Its description is not queried because the friendly name sufficed. The third device
  // has neither name and is dropped, and index 3 ends the loop before the list is closed.
  EXPECT_THAT(e.calls,
              ElementsAre("OpenImagingDevices", "EnumDevice(h, 0)", "FriendlyName(h, 0, 0)",
                          "FriendlyName(h, 0, 32)", "EnumDevice(h, 1)", "FriendlyName(h, 1, 0)",
                          "DeviceDesc(h, 1, 0)", "DeviceDesc(h, 1, 24)", "EnumDevice(h, 2)",
                          "FriendlyName(h, 2, 0)", "DeviceDesc(h, 2, 0)", "EnumDevice(h, 3)",
                          "CloseDevices(h)"));
}

TEST(EnumerateScanners, AnswersAsDiscoveryAlwaysDid) {
  RecordingEnumeration none;
  EXPECT_EQ(EnumerateScanners(none), std::nullopt);
  EXPECT_EQ(none.calls.back(), "CloseDevices(h)");

  RecordingEnumeration closed;
  closed.fail["OpenImagingDevices"] = 1;
  EXPECT_EQ(EnumerateScanners(closed), std::vector<std::string>{});
  EXPECT_THAT(closed.calls, ElementsAre("OpenImagingDevices"));  // nothing to close

  // An error in the middle of the walk gives an empty vector, not nullopt, and the list that was
  // opened must still be closed.
  RecordingEnumeration broken;
  broken.devices = {{"A", std::nullopt}};
  broken.fail["EnumDevice"] = 1;
  EXPECT_EQ(EnumerateScanners(broken), std::vector<std::string>{});
  EXPECT_EQ(broken.calls.back(), "CloseDevices(h)");
}

}  // namespace
}  // namespace commands

#include "commands/enumerate.h"

#include <string>
#include <vector>

#include "base/utf16.h"

namespace commands {
namespace {

// Printers or devices may come and go between the call that sizes the
// buffer and the one that fills it; past this many rounds the list counts
// as unreadable.
constexpr int kSizingRounds = 4;

// A buffer of bytes aligned for the records the system lays out in it.
class Buffer {
 public:
  void Resize(std::uint32_t bytes) { words_.assign((bytes + 7) / 8, 0); }
  std::byte* data() {
    return words_.empty() ? nullptr : reinterpret_cast<std::byte*>(words_.data());
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(words_.size() * 8); }

 private:
  std::vector<std::uint64_t> words_;
};

// Runs call(buffer, size, &needed) with a buffer grown to what it asks for;
// kOk with the buffer filled, or the call's failure.
template <typename Call>
Enumerated Sized(Buffer& buf, Call call) {
  std::uint32_t needed = 0;
  Enumerated r = call(buf.data(), buf.size(), &needed);
  for (int round = 0; r == Enumerated::kTooSmall && round < kSizingRounds; ++round) {
    if (needed <= buf.size()) return Enumerated::kFailed;  // a size that cannot help
    buf.Resize(needed);
    r = call(buf.data(), buf.size(), &needed);
  }
  return r;
}

std::string Utf8(const char16_t* s) { return s ? base::ToUtf8(s) : std::string(); }

NameList Clean(const std::vector<std::string>& names) {
  return CleanNames(std::vector<std::string_view>(names.begin(), names.end()));
}

// The device's name: its friendly name, else its description; empty when
// it has neither.
std::string DeviceName(DeviceEnumeration& e, DeviceEnumeration::DeviceList list,
                       std::uint32_t index) {
  for (DeviceProperty p : {DeviceProperty::kFriendlyName, DeviceProperty::kDeviceDesc}) {
    Buffer buf;
    Enumerated r = Sized(buf, [&](std::byte* b, std::uint32_t size, std::uint32_t* needed) {
      return e.GetDeviceProperty(list, index, p, b, size, needed);
    });
    if (r != Enumerated::kOk || buf.data() == nullptr) continue;
    // The text need not end in a zero when the property was stored without
    // one: read no further than the buffer.
    const auto* text = reinterpret_cast<const char16_t*>(buf.data());
    std::u16string_view view(text, buf.size() / sizeof(char16_t));
    view = view.substr(0, view.find(u'\0'));
    if (!view.empty()) return base::ToUtf8(view);
  }
  return {};
}

}  // namespace

NameList EnumeratePrinters(DeviceEnumeration& e) {
  Buffer buf;
  std::uint32_t count = 0;
  Enumerated r = Sized(buf, [&](std::byte* b, std::uint32_t size, std::uint32_t* needed) {
    return e.EnumPrinters(b, size, needed, &count);
  });
  if (r != Enumerated::kOk) return std::vector<std::string>{};
  if (count == 0 || buf.data() == nullptr) return std::nullopt;
  const auto* records = reinterpret_cast<const PrinterInfo4*>(buf.data());
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count && (i + 1) * sizeof(PrinterInfo4) <= buf.size(); ++i)
    names.push_back(Utf8(records[i].printerName));
  return Clean(names);
}

NameList EnumerateScanners(DeviceEnumeration& e) {
  DeviceEnumeration::DeviceList list = nullptr;
  if (e.OpenImagingDevices(&list) != Enumerated::kOk) return std::vector<std::string>{};
  struct Closer {
    DeviceEnumeration& e;
    DeviceEnumeration::DeviceList list;
    ~Closer() { e.CloseDevices(list); }
  } closer{e, list};
  std::vector<std::string> names;
  for (std::uint32_t index = 0;; ++index) {
    Enumerated r = e.EnumDevice(list, index);
    if (r == Enumerated::kNoMoreItems) break;
    if (r != Enumerated::kOk) return std::vector<std::string>{};
    names.push_back(DeviceName(e, list, index));
  }
  return Clean(names);
}

}  // namespace commands

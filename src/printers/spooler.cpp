#include "printers/spooler.h"

#include <limits>
#include <vector>

namespace printers {
namespace {

constexpr char16_t kDocName[] = u"Korvo";
constexpr char16_t kRawType[] = u"RAW";

// Runs a closing call on every way out of a scope; its result is ignored.
template <typename F>
class Closer {
 public:
  explicit Closer(F f) : f_(std::move(f)) {}
  ~Closer() { f_(); }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  F f_;
};

}  // namespace

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto cont = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = byte(i);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      cp = (b & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
      const char32_t c = (b & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        cp = c;
        len = 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      const char32_t c = (b & 0x07u) << 18 | (byte(i + 1) & 0x3Fu) << 12 |
                         (byte(i + 2) & 0x3Fu) << 6 | (byte(i + 3) & 0x3Fu);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        cp = c;
        len = 4;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

Result<std::string> getDefaultPrinter(Spooler& spooler) {
  std::uint32_t size = 0;
  (void)spooler.GetDefaultPrinter(nullptr, &size);
  if (size == 0) return base::Fail("no default printer");
  std::vector<char16_t> buffer(size, u'\0');
  if (Status st = spooler.GetDefaultPrinter(buffer.data(), &size); !st) {
    return base::Fail(st.error());
  }
  std::u16string_view name(buffer.data(), buffer.size());
  name = name.substr(0, name.find(u'\0'));
  return ToUtf8(name);
}

Result<std::string> systemPrintRaw(Spooler& spooler, std::string_view printer,
                                   std::string_view data) {
  // The spooler takes the whole buffer as one document through the address
  // of its first byte, so an empty buffer (and one beyond the 32-bit length)
  // is refused before anything is asked of the spooler.
  if (data.empty()) return base::Fail("nothing to print: empty document");
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
    return base::Fail("document too large for the spooler");
  }
  std::string name(printer);
  if (name.empty()) {
    auto def = getDefaultPrinter(spooler);
    if (!def) return base::Fail(Error::Wrap("no printer specified and cannot get default", def.error()));
    name = std::move(*def);
  }
  // A name with a NUL cannot be handed over as a zero-terminated string: it
  // would name a different printer.
  if (name.find('\0') != std::string::npos) {
    return base::Fail(
        Error::Wrap("OpenPrinter failed", Error("printer name contains a NUL character")));
  }

  const std::u16string wide = ToUtf16(name);
  Spooler::Handle handle = nullptr;
  if (Status st = spooler.OpenPrinter(wide.c_str(), &handle); !st) {
    return base::Fail(Error::Wrap("OpenPrinter failed", st.error()));
  }
  Closer close_printer([&] { (void)spooler.ClosePrinter(handle); });

  const DocInfo1 doc{kDocName, nullptr, kRawType};
  if (Status st = spooler.StartDocPrinter(handle, doc); !st) {
    return base::Fail(Error::Wrap("StartDocPrinter failed", st.error()));
  }
  Closer end_doc([&] { (void)spooler.EndDocPrinter(handle); });

  (void)spooler.StartPagePrinter(handle);
  Closer end_page([&] { (void)spooler.EndPagePrinter(handle); });

  // The count accepted is not compared with the length: a write the
  // spooler reports as successful counts as sent.
  std::uint32_t written = 0;
  if (Status st = spooler.WritePrinter(handle, data.data(), static_cast<std::uint32_t>(data.size()),
                                       &written);
      !st) {
    return base::Fail(Error::Wrap("WritePrinter failed", st.error()));
  }
  return std::string("Sent");
}

Result<std::string> systemPrintRaw(std::string_view printer, std::string_view data) {
  return systemPrintRaw(PlatformSpooler(), printer, data);
}

Result<std::string> getDefaultPrinter() { return getDefaultPrinter(PlatformSpooler()); }

}  // namespace printers

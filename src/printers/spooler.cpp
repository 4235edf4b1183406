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

Result<std::string> PrinterOrDefault(Spooler& spooler, std::string_view printer) {
  if (!printer.empty()) return std::string(printer);
  auto def = getDefaultPrinter(spooler);
  if (!def) {
    return base::Fail(Error::Wrap("no printer specified and cannot get default", def.error()));
  }
  return def;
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

Result<std::string> SystemPrintRaw(Spooler& spooler, std::string_view printer,
                                   std::string_view data) {
  return SystemPrintRaw(spooler, printer, data, nullptr);
}

Result<std::string> SystemPrintRaw(Spooler& spooler, std::string_view printer,
                                   std::string_view data, SpooledJob* job) {
  // The spooler takes the whole buffer as one document through the address
  // of its first byte, so an empty buffer (and one beyond the 32-bit length)
  // is refused before anything is asked of the spooler.
  if (data.empty()) return base::Fail("nothing to print: empty document");
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
    return base::Fail("document too large for the spooler");
  }
  auto named = PrinterOrDefault(spooler, printer);
  if (!named) return base::Fail(named.error());
  const std::string& name = *named;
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
  std::uint32_t id = 0;
  if (Status st = spooler.StartDocPrinter(handle, doc, &id); !st) {
    return base::Fail(Error::Wrap("StartDocPrinter failed", st.error()));
  }
  if (job != nullptr) job->started = true;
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
  if (job != nullptr) *job = SpooledJob{name, id, true};
  return std::string("Sent");
}

Result<std::string> SystemPrintRaw(std::string_view printer, std::string_view data) {
  return SystemPrintRaw(PlatformSpooler(), printer, data);
}

Result<std::string> getDefaultPrinter() { return getDefaultPrinter(PlatformSpooler()); }

}  // namespace printers

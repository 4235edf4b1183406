// The GDI road's Windows body: a printer device context made from the
// driver's DEVMODE (DocumentPropertiesW) with the job's fields set, and
// the document drawn on it with StretchDIBits, a band at a time.
#include <windows.h>

#include <array>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/system_message.h"
#include "base/utf16.h"
#include "printers/a4.h"
#include "printers/a4_gdi.h"
#include "printers/winspool_windows.h"

namespace printers {
namespace {

using base::Wide;

using Procs = DeviceProcs;
// Shared lookup for both users of the spooler calls. The table can carry a load_error, so each
// user tests that text before calling through its pointers.
const Procs& Winspool() { return WinspoolDeviceProcs(); }

// Takes the reason from the thread's last error, so it has to run before another Win32 call
// replaces that value.
base::Error SystemFailure(const std::string& what) {
  return base::Error(what + ": " + base::SystemMessage(GetLastError()));
}

// The driver's DEVMODE for printer with mode's fields set and merged by
// the driver (DM_IN_BUFFER | DM_OUT_BUFFER).
base::Result<std::vector<unsigned char>> JobDevMode(const std::string& printer,
                                                    const GdiDevMode& mode) {
  // The driver is asked three times: for the size of its DEVMODE, for its defaults, and for a
  // merge of the job's fields into them. A null output pointer with mode 0 makes the first call
  // return only the size.
  const Procs& p = Winspool();
  if (!p.load_error.empty()) return base::Fail(p.load_error);
  std::wstring name = Wide(printer);
  HANDLE handle = nullptr;
  if (!p.open_printer(name.data(), &handle, nullptr))
    return base::Fail(SystemFailure("cannot open printer " + base::log::Quote(printer)));
  // Closes the printer on every return below, including the failures. The handle has to stay open
  // until the last document_properties call.
  const std::unique_ptr<void, void (*)(HANDLE)> owner(handle, [](HANDLE h) {
    Winspool().close_printer(h);
  });
  const LONG size = p.document_properties(nullptr, handle, name.data(), nullptr, nullptr, 0);
  // A driver may keep private data behind the public structure, so size can exceed
  // sizeof(DEVMODEW) and the buffers are plain bytes. The test also stops negative error results
  // before the cast to size_t.
  if (size < static_cast<LONG>(sizeof(DEVMODEW)))
    return base::Fail("the driver of printer " + base::log::Quote(printer) +
                      " gives no default settings");
  std::vector<unsigned char> in(static_cast<std::size_t>(size)), out(in.size());
  auto* dm = reinterpret_cast<DEVMODEW*>(in.data());
  if (p.document_properties(nullptr, handle, name.data(), dm, nullptr, DM_OUT_BUFFER) != IDOK)
    return base::Fail("the driver of printer " + base::log::Quote(printer) +
                      " gives no default settings");
  // A driver regards a DEVMODE field only when its bit is in dmFields, so value and bit are set
  // together. An unset option touches neither and leaves the driver's default in force.
  auto set = [&](const std::optional<std::int16_t>& v, short& field, DWORD flag) {
    if (!v) return;
    field = *v;
    dm->dmFields |= flag;
  };
  set(mode.copies, dm->dmCopies, DM_COPIES);
  set(mode.duplex, dm->dmDuplex, DM_DUPLEX);
  set(mode.paper_size, dm->dmPaperSize, DM_PAPERSIZE);
  set(mode.orientation, dm->dmOrientation, DM_ORIENTATION);
  set(mode.color, dm->dmColor, DM_COLOR);
  set(mode.default_source, dm->dmDefaultSource, DM_DEFAULTSOURCE);
  // The driver reads the edited copy and writes a complete DEVMODE to the second buffer, where it
  // can reconcile the new fields with its private data. That merged result, not the edited input,
  // is returned.
  if (p.document_properties(nullptr, handle, name.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                            dm, DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
    return base::Fail("the driver of printer " + base::log::Quote(printer) +
                      " refuses the job's settings");
  return out;
}

// Holds the one device context of a document. Open creates it, the page and band calls draw on it
// without checking it, so they need a successful Open first, and the destructor deletes it.
class WindowsGdiSurface final : public GdiSurface {
 public:
  ~WindowsGdiSurface() override {
    if (dc_) DeleteDC(dc_);
  }

  // Lists the driver's paper sources as id and name pairs. Failures give an empty list and no
  // error text.
  std::vector<DeviceBin> Bins(const std::string& printer) override {
    const Procs& p = Winspool();
    if (!p.load_error.empty()) return {};
    const std::wstring name = Wide(printer);
    const int n = p.device_capabilities(name.c_str(), nullptr, DC_BINS, nullptr, nullptr);
    // Ids and names come from separate queries and are paired by index, so both counts must agree.
    if (n <= 0 || p.device_capabilities(name.c_str(), nullptr, DC_BINNAMES, nullptr, nullptr) != n)
      return {};
    std::vector<WORD> ids(static_cast<std::size_t>(n));
    std::vector<wchar_t> names(static_cast<std::size_t>(n) * 24);
    // The buffers were sized for n entries, so an answer with another count is dropped instead of
    // being paired wrongly.
    if (p.device_capabilities(name.c_str(), nullptr, DC_BINS, reinterpret_cast<LPWSTR>(ids.data()),
                              nullptr) != n ||
        p.device_capabilities(name.c_str(), nullptr, DC_BINNAMES, names.data(), nullptr) != n)
      return {};
    std::vector<DeviceBin> out;
    for (int i = 0; i < n; ++i) {
      const wchar_t* slot = &names[static_cast<std::size_t>(i) * 24];
      // Each name fills a slot of 24 characters, so bin 2 starts at 48. A name that uses the whole
      // slot has no terminator, which is why the length stops at 24.
      std::size_t len = 0;
      while (len < 24 && slot[len] != L'\0') ++len;
      out.push_back({ids[i], base::Narrow(std::wstring_view(slot, len))});
    }
    return out;
  }

  base::Result<GdiPage> Open(const std::string& printer, const GdiDevMode& mode,
                             const std::string& title) override {
    auto devmode = JobDevMode(printer, mode);
    if (!devmode) return base::Fail(devmode.error());
    const std::wstring name = Wide(printer);
    dc_ = CreateDCW(L"WINSPOOL", name.c_str(), nullptr,
                    reinterpret_cast<const DEVMODEW*>(devmode->data()));
    if (!dc_)
      return base::Fail(SystemFailure("CreateDC failed for printer " + base::log::Quote(printer)));
    const std::wstring doc_name = Wide(title);
    // info only points at the title's text, so doc_name has to live until StartDocW returns.
    DOCINFOW info{};
    info.cbSize = sizeof(info);
    info.lpszDocName = doc_name.c_str();
    if (StartDocW(dc_, &info) <= 0) return base::Fail(SystemFailure("StartDoc failed"));
    GdiPage page;
    // These are read from the context made with the merged DEVMODE, so they reflect the job's
    // paper and orientation. HORZRES and VERTRES give the printable area in device pixels,
    // PHYSICALWIDTH and PHYSICALHEIGHT the whole sheet, and the offsets the distance from the
    // sheet's corner to the printable one, where drawing has its origin.
    page.dpi_x = GetDeviceCaps(dc_, LOGPIXELSX);
    page.dpi_y = GetDeviceCaps(dc_, LOGPIXELSY);
    page.width = GetDeviceCaps(dc_, HORZRES);
    page.height = GetDeviceCaps(dc_, VERTRES);
    page.offset_x = GetDeviceCaps(dc_, PHYSICALOFFSETX);
    page.offset_y = GetDeviceCaps(dc_, PHYSICALOFFSETY);
    page.sheet_width = GetDeviceCaps(dc_, PHYSICALWIDTH);
    page.sheet_height = GetDeviceCaps(dc_, PHYSICALHEIGHT);
    return page;
  }

  base::Status StartPage() override {
    // The leading :: picks the GDI function; the member of the same name would hide it.
    if (::StartPage(dc_) <= 0) return base::Fail(SystemFailure("StartPage failed"));
    return {};
  }

  // Draws rows of width gray bytes, packed without gaps in pixels, scaled to the destination
  // rectangle.
  base::Status DrawBand(int x, int y, int dest_width, int dest_height, int width, int rows,
                        const std::uint8_t* pixels) override {
    // DIB rows are DWORD aligned: a band whose width is not a multiple of
    // 4 is copied into padded rows.
    const int stride = (width + 3) & ~3;
    const std::uint8_t* bits = pixels;
    if (stride != width) {
      // For width 5 the stride is (5 + 3) & ~3 = 8, so each row gets 3 filler bytes. They lie
      // outside biWidth and are not drawn.
      padded_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows), 255);
      for (int r = 0; r < rows; ++r)
        std::copy(pixels + static_cast<std::size_t>(r) * width,
                  pixels + static_cast<std::size_t>(r + 1) * width,
                  padded_.begin() + static_cast<std::ptrdiff_t>(r) * stride);
      bits = padded_.data();
    }
    GrayInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    // A positive height would mean a bottom-up bitmap and turn the band upside down.
    info.header.biHeight = -rows;  // top-down
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 256;
    // Entry i is the gray of level i, so a pixel byte is its own brightness: 0 is black and 255
    // white.
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<BYTE>(i);
      info.colors[static_cast<std::size_t>(i)] = RGBQUAD{v, v, v, 0};
    }
    if (StretchDIBits(dc_, x, y, dest_width, dest_height, 0, 0, width, rows, bits,
                      reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY) == 0)
      return base::Fail(SystemFailure("StretchDIBits failed"));
    return {};
  }

  base::Status EndPage() override {
    if (::EndPage(dc_) <= 0) return base::Fail(SystemFailure("EndPage failed"));
    return {};
  }

  base::Status EndDoc() override {
    if (::EndDoc(dc_) <= 0) return base::Fail(SystemFailure("EndDoc failed"));
    return {};
  }

  void Abort() override {
    // Without a context there is no document to cancel, as when Open failed before CreateDCW.
    if (dc_) AbortDoc(dc_);
  }

 private:
  // BITMAPINFO declares room for a single colour, so this layout puts the full 256-entry table
  // directly behind the header and is passed in its place.
  struct GrayInfo {
    BITMAPINFOHEADER header;
    std::array<RGBQUAD, 256> colors;
  };
  HDC dc_ = nullptr;
  // Kept between bands so that its memory can be used again.
  std::vector<std::uint8_t> padded_;
};

class GdiDocumentPrinter final : public DocumentPrinter {
 public:
  Result<std::string> Print(const std::string& printer, std::string_view pdf,
                            const A4Options& options) override {
    WindowsGdiSurface surface;  // one device context a document
    return PrintPdfThroughGdi(pdf, printer, options, WinspoolPrinterDevice(), surface);
  }
};

}  // namespace

DocumentPrinter* PlatformDocumentPrinter() {
  // Built on the first call and kept until the program ends; callers get a borrowed pointer and
  // must not delete it.
  static GdiDocumentPrinter printer;
  return &printer;
}

}  // namespace printers

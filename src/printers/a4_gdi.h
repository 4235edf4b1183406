// A4 documents printed by the hub itself through the Windows spooler's GDI
// road: the PDF rendered (Poppler) at the printer's resolution and drawn a
// band at a time on a printer device context whose DEVMODE carries the
// job's options. This is the road for a job with options, and for any job
// when no application is registered to print PDF documents.
//
// The GDI calls are behind GdiSurface (the winspool/gdi32 body in
// a4_gdi_windows.cpp); the choice of DEVMODE fields, the band sizes and the
// order of the calls are portable and have no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "printers/a4_device_caps.h"
#include "printers/a4_options.h"

namespace printers {

// The DEVMODE fields a job sets over the driver's own DEVMODE; each unset
// field keeps the driver's value.
struct GdiDevMode {
  std::optional<std::int16_t> copies;          // dmCopies
  std::optional<std::int16_t> duplex;          // dmDuplex (DuplexMode)
  std::optional<std::int16_t> paper_size;      // dmPaperSize (DMPAPER_*)
  std::optional<std::int16_t> orientation;     // dmOrientation: 1 portrait, 2 landscape
  std::optional<std::int16_t> color;           // dmColor: 1 monochrome, 2 color
  std::optional<std::int16_t> default_source;  // dmDefaultSource (DMBIN_* of the tray)
  friend bool operator==(const GdiDevMode&, const GdiDevMode&) = default;
};

// One paper source of a printer: its DMBIN_* id (DC_BINS) and its name
// (DC_BINNAMES, the same position).
struct DeviceBin {
  std::uint16_t id = 0;
  std::string name;
};

// The DEVMODE fields for options on a printer with these papers and bins.
// media is matched against each paper's media name (PaperMedia) and its
// driver name, letter case aside; tray against the bin names likewise.
// Errors name the option and what the printer offers: `media "A3" is not
// offered by the printer: it offers A4, Letter`, `tray "Manual" is not
// offered by the printer: it offers Tray 1`. pages and fit set no field
// (the hub selects the pages itself and always fits the page).
base::Result<GdiDevMode> GdiDevModeFor(const A4Options& options,
                                       const std::vector<DevicePaper>& papers,
                                       const std::vector<DeviceBin>& bins);

// What the printer's device context says of its page (GetDeviceCaps):
// dots per inch, the printable area and its offset on the sheet, in dots.
struct GdiPage {
  int dpi_x = 0;         // LOGPIXELSX
  int dpi_y = 0;         // LOGPIXELSY
  int width = 0;         // HORZRES
  int height = 0;        // VERTRES
  int offset_x = 0;      // PHYSICALOFFSETX
  int offset_y = 0;      // PHYSICALOFFSETY
  int sheet_width = 0;   // PHYSICALWIDTH
  int sheet_height = 0;  // PHYSICALHEIGHT
};

// The rows of a band of a width-dot gray page that fit in budget bytes: at
// least 1, at most height.
int GdiBandRows(int width, int height, std::size_t budget);

// The bytes a band of a page may take (16 MiB): an A4 page at 600 dpi in
// gray (35 MB) is drawn in three bands.
inline constexpr std::size_t kGdiBandBytes = std::size_t{16} << 20;

// A printer's device context for one document, as GDI gives it. Open
// starts the document (CreateDCW with the driver's DEVMODE changed by
// mode, StartDocW named title); the others follow GDI's order: per page
// StartPage, its bands top to bottom, EndPage; then EndDoc; Abort
// (AbortDoc) after a failure once opened. Errors name the call and the
// system's reason. One document at a time, from one thread.
class GdiSurface {
 public:
  virtual ~GdiSurface() = default;
  // The printer's paper sources (DC_BINS with DC_BINNAMES); empty when
  // the driver names none.
  virtual std::vector<DeviceBin> Bins(const std::string& printer) = 0;
  virtual base::Result<GdiPage> Open(const std::string& printer, const GdiDevMode& mode,
                                     const std::string& title) = 0;
  virtual base::Status StartPage() = 0;
  // Draws rows (width bytes each, 0 black, 255 white) at (x, y) of the
  // printable area, stretched to dest_width x dest_height dots.
  virtual base::Status DrawBand(int x, int y, int dest_width, int dest_height, int width, int rows,
                                const std::uint8_t* pixels) = 0;
  virtual base::Status EndPage() = 0;
  virtual base::Status EndDoc() = 0;
  virtual void Abort() = 0;
};

// Prints pdf on printer through surface: the DEVMODE from options
// (GdiDevModeFor over device's papers and the surface's bins), each selected page fitted
// to the printable area keeping its proportions and centred in it,
// rendered at the printer's horizontal resolution in bands of at most
// kGdiBandBytes. "Sent" when EndDoc succeeds. Errors: the document's
// (raster::ForEachPdfBand: "not a PDF document", the page selection's, ...)
// before anything is sent to the printer, GdiDevModeFor's, the surface's;
// the document is aborted after any failure once it is open.
base::Result<std::string> PrintPdfThroughGdi(std::string_view pdf, const std::string& printer,
                                             const A4Options& options, PrinterDevice& device,
                                             GdiSurface& surface,
                                             std::size_t band_budget = kGdiBandBytes);

}  // namespace printers

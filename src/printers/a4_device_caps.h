// A printer's capabilities as the Windows print system gives them
// (DeviceCapabilitiesW and DocumentPropertiesW), in the hub's and IPP's
// words: Windows paper ids and names become the media names CUPS uses
// (DMPAPER_A4 is iso_a4_210x297mm), the duplex flag the sides, the bins the
// trays. The calls themselves are behind PrinterDevice (the winspool.drv
// body in a4_options_windows.cpp); the mapping is portable and has no
// state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "printers/a4_options.h"

namespace printers {

// One paper size of a printer: its DMPAPER_* id (DC_PAPERS) and the name
// the driver gives it (DC_PAPERNAMES, the same position).
struct DevicePaper {
  std::uint16_t id = 0;
  std::string name;
  friend bool operator==(const DevicePaper&, const DevicePaper&) = default;
};

// What a printer's own default DEVMODE says (DocumentPropertiesW).
struct DeviceDefaults {
  std::uint16_t paper = 0;  // dmPaperSize, 0 when the DEVMODE names none
};

// The Windows calls about one printer, by the name the spooler knows it
// by. Each call is one question to the driver, answered before it returns;
// an implementation may be used from one thread at a time.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  // The printer's default DEVMODE (OpenPrinterW, DocumentPropertiesW).
  // Fails, naming the printer and the system's reason, when the spooler
  // has no such printer or its driver does not answer.
  virtual base::Result<DeviceDefaults> Defaults(const std::string& printer) = 0;
  // DC_PAPERS with DC_PAPERNAMES; empty when the driver names none.
  virtual std::vector<DevicePaper> Papers(const std::string& printer) = 0;
  // DC_BINNAMES; empty when the driver names none.
  virtual std::vector<std::string> Bins(const std::string& printer) = 0;
  // DC_ENUMRESOLUTIONS: (x, y) dots per inch.
  virtual std::vector<std::pair<long, long>> Resolutions(const std::string& printer) = 0;
  // The single-number answers, as DeviceCapabilitiesW returns them (-1
  // when the driver cannot say).
  enum class Value { kDuplex, kColorDevice, kCopies, kOrientation };
  virtual long Ask(const std::string& printer, Value value) = 0;
};

// The media name of a paper: the PWG name of the sizes Windows has ids for
// (DMPAPER_A4 iso_a4_210x297mm, DMPAPER_LETTER na_letter_8.5x11in, ...);
// for any other id the driver's name, as MediaName takes a caller's size
// (so "A4" under a driver's own id is still iso_a4_210x297mm). Empty when
// the paper has neither a known id nor a name.
std::string PaperMedia(const DevicePaper& paper);

// The sides a printer offers from DC_DUPLEX: all three when it is 1, else
// one-sided only.
std::vector<std::string> SidesOffered(long duplex);

// The DEVMODE dmDuplex value for sides: DMDUP_SIMPLEX (1) for one-sided,
// DMDUP_VERTICAL (2) for two-sided-long-edge, DMDUP_HORIZONTAL (3) for
// two-sided-short-edge; 0 (leave the printer's default) for anything else.
std::int16_t DuplexMode(const std::string& sides);

// What printer supports as device answers, in A4Capabilities' words:
// media (PaperMedia, each once, in the driver's order) and media_default
// (the default DEVMODE's paper), sides (SidesOffered), color ("color" and
// "monochrome" for a colour device, else "monochrome"), trays (the bin
// names, each once), resolutions ("600dpi", "1200x600dpi"), orientations
// (portrait, and landscape when DC_ORIENTATION says it rotates), copies
// (DC_COPIES, at least 1). Windows drivers neither scale a document nor
// choose its pages, so fit is empty and page ranges are not offered.
// Errors: Defaults' own (asked first: no other call is made for a printer
// the spooler does not have).
base::Result<A4Capabilities> DeviceA4Capabilities(PrinterDevice& device,
                                                  const std::string& printer);

}  // namespace printers

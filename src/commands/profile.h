// Receipt printer profiles: the paper width, resolution and language that
// the raster road renders for, kept with the active printer's record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "hub/hub.h"
#include "raster/raster.h"

namespace commands {

// The profile a receipt printer's record gives: its stored values, the
// defaults (raster::Profile) for the rest. An unknown stored language
// reads as ESC/POS.
raster::Profile ProfileOf(const config::PrinterInfo& info);

// The profile as printers shows it: width_dots, width_mm (whole
// millimetres at the printer's dots per millimetre), dpi, language, cut,
// band_lines, feed_lines.
base::json::Value ProfileJson(const raster::Profile& p);

// Whether the record's type is "receipt", in any letter case.
bool IsReceipt(const config::PrinterInfo& info);

// Dots per millimetre at dpi, as ZPL counts them: 8 at 203 dpi, 12 at 300.
int DotsPerMm(int dpi);

// set_printer_profile: name (an active receipt printer), then any of
// width_mm (printable width: 72 on 80 mm paper, 48 on 58 mm) or width_dots,
// dpi, language (escpos or zpl), cut, band_lines, feed_lines; what is not
// given keeps its stored value. Refused, nothing stored: both widths, a
// width outside 1-4096 dots, an unknown language, a printer that is not
// an active receipt printer, the other ranges of raster::CheckProfile.
void RegisterProfile(hub::Hub& hub, config::Store& store);

// What one set_printer_profile (or the window's Save) changes; what is not
// set keeps its stored value.
struct ProfileChange {
  std::optional<std::int64_t> width_mm, width_dots, dpi, band_lines, feed_lines;
  std::optional<raster::Language> language;
  std::optional<bool> cut;
};

// The refusal of a number that is not whole: "invalid KEY: want a whole
// number".
base::Error NotWholeNumber(const std::string& key);

// Applies change to the active printer name in c, by set_printer_profile's
// rules (above); refused, c is left as it was and the error says why (a
// printer that is not an active receipt printer is kNotFound).
base::Status ApplyProfile(config::ConfigData& c, const std::string& name,
                          const ProfileChange& change);

}  // namespace commands

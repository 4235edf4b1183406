/*
 * Translates a printer driver's raw answers into the media, sides, tray and resolution words of
 * A4Capabilities. DeviceA4Capabilities puts its questions to a PrinterDevice one after another and
 * passes the answers through the small mapping functions, dropping blanks and repeats from papers,
 * bins and resolutions. The default settings are asked for first, because their failure ends the
 * query and their paper id is needed while the papers are walked.
 */
#include "printers/a4_device_caps.h"

#include <algorithm>

namespace printers {
namespace {

// The DMPAPER_* ids of wingdi.h that have a PWG name.
struct KnownPaper {
  std::uint16_t id;
  const char* media;
};
constexpr KnownPaper kPapers[] = {
    {1, "na_letter_8.5x11in"},         // DMPAPER_LETTER
    {3, "na_ledger_11x17in"},          // DMPAPER_TABLOID
    {5, "na_legal_8.5x14in"},          // DMPAPER_LEGAL
    {6, "na_invoice_5.5x8.5in"},       // DMPAPER_STATEMENT
    {7, "na_executive_7.25x10.5in"},   // DMPAPER_EXECUTIVE
    {8, "iso_a3_297x420mm"},           // DMPAPER_A3
    {9, "iso_a4_210x297mm"},           // DMPAPER_A4
    {11, "iso_a5_148x210mm"},          // DMPAPER_A5
    {12, "jis_b4_257x364mm"},          // DMPAPER_B4 (JIS)
    {13, "jis_b5_182x257mm"},          // DMPAPER_B5 (JIS)
    {20, "na_number-10_4.125x9.5in"},  // DMPAPER_ENV_10
    {27, "iso_dl_110x220mm"},          // DMPAPER_ENV_DL
    {28, "iso_c5_162x229mm"},          // DMPAPER_ENV_C5
    {37, "na_monarch_3.875x7.5in"},    // DMPAPER_ENV_MONARCH
    {70, "iso_a6_105x148mm"},          // DMPAPER_A6
};

// Appends v unless it is empty or already there.
void AddOnce(std::vector<std::string>& list, std::string v) {
  if (!v.empty() && std::find(list.begin(), list.end(), v) == list.end())
    list.push_back(std::move(v));
}

}  // namespace

std::string PaperMedia(const DevicePaper& paper) {
  // The id is looked up before the name, so id 9 gives iso_a4_210x297mm whatever the driver calls
  // it.
  for (const KnownPaper& k : kPapers)
    if (k.id == paper.id) return k.media;
  return MediaName(paper.name);
}

std::vector<std::string> SidesOffered(long duplex) {
  if (duplex == 1) return {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
  return {"one-sided"};
}

std::int16_t DuplexMode(const std::string& sides) {
  if (sides == "one-sided") return 1;
  if (sides == "two-sided-long-edge") return 2;
  if (sides == "two-sided-short-edge") return 3;
  // GdiDevModeFor reads this 0 as no choice and leaves its duplex field unset.
  return 0;
}

base::Result<A4Capabilities> DeviceA4Capabilities(PrinterDevice& device,
                                                  const std::string& printer) {
  auto defaults = device.Defaults(printer);
  if (!defaults) return base::Fail(defaults.error());
  A4Capabilities c;
  for (const DevicePaper& p : device.Papers(printer)) {
    std::string media = PaperMedia(p);
    // The first paper with the default id wins. This must come before the next line, which moves
    // media away; the default is set even when the list already holds the name.
    if (p.id == defaults->paper && c.media_default.empty()) c.media_default = media;
    AddOnce(c.media, std::move(media));
  }
  c.sides = SidesOffered(device.Ask(printer, PrinterDevice::Value::kDuplex));
  if (device.Ask(printer, PrinterDevice::Value::kColorDevice) == 1) c.color.push_back("color");
  c.color.push_back("monochrome");
  for (std::string& bin : device.Bins(printer)) AddOnce(c.trays, std::move(bin));
  // A pair with a zero or negative side is no usable resolution and is skipped.
  for (auto [x, y] : device.Resolutions(printer))
    if (x > 0 && y > 0) AddOnce(c.resolutions, ResolutionName(x, y, false));
  c.orientations.push_back("portrait");
  const long rotation = device.Ask(printer, PrinterDevice::Value::kOrientation);
  // The driver answers with the angle of its landscape rotation; 0 or -1 leaves portrait alone.
  if (rotation == 90 || rotation == 270) c.orientations.push_back("landscape");
  // A driver that cannot say answers -1, which becomes 1.
  c.copies_max = std::max(1L, device.Ask(printer, PrinterDevice::Value::kCopies));
  return c;
}

}  // namespace printers

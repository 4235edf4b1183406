// A printer's capabilities from CUPS: the destination's information as the
// server gives it (cupsCopyDestInfo), which for a queue with a PPD is what
// the PPD offers and for an IPP printer what the printer answers.
#include <memory>

#include "printers/a4_options.h"
#include "printers/cups_api.h"

namespace printers {

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what makes this one visible to others.
const bool kA4OptionsPrinted = true;

namespace {

// The keyword (or name) values of one supported attribute.
std::vector<std::string> Strings(ipp_attribute_t* attr) {
  std::vector<std::string> out;
  const CupsApi& cups = Cups();
  // A null attribute, meaning the printer does not report it, gives an empty list. Values without
  // a string are skipped.
  for (int i = 0; attr != nullptr && i < cups.ippGetCount(attr); ++i) {
    if (const char* s = cups.ippGetString(attr, i, nullptr)) out.emplace_back(s);
  }
  return out;
}

std::string OrientationName(int value) {
  switch (value) {
    case IPP_ORIENT_PORTRAIT: return "portrait";
    case IPP_ORIENT_LANDSCAPE: return "landscape";
    case IPP_ORIENT_REVERSE_LANDSCAPE: return "reverse-landscape";
    case IPP_ORIENT_REVERSE_PORTRAIT: return "reverse-portrait";
    // Any other value, including one unknown here, reads as "none".
    default: return "none";
  }
}

}  // namespace

// Capabilities the printer does not report keep their defaults: empty lists, one copy and no page
// ranges.
base::Result<A4Capabilities> QueryA4Capabilities(const std::string& queue) {
  const CupsApi& cups = Cups();
  cups_dest_t* dest = cups.cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
  if (dest == nullptr) return base::Fail(CupsFailure(queue, "the print server has no such queue"));
  const std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)> dest_owner(dest, [](cups_dest_t* d) {
    // The deleter is a plain function pointer and cannot capture the local cups, so it fetches the
    // table again.
    Cups().cupsFreeDests(1, d);
  });
  cups_dinfo_t* info = cups.cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
  if (info == nullptr) return base::Fail(CupsFailure(queue, "the print server did not answer"));
  // Declared after dest_owner and so released before it; the information is freed while its
  // destination still exists.
  const std::unique_ptr<cups_dinfo_t, void (*)(cups_dinfo_t*)> info_owner(
      info, [](cups_dinfo_t* i) { Cups().cupsFreeDestInfo(i); });
  // May return null, which Strings accepts and the other uses test for.
  const auto supported = [&](const char* name) {
    return cups.cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest, info, name);
  };
  A4Capabilities c;
  c.media = Strings(supported("media"));
  if (ipp_attribute_t* d = cups.cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media")) {
    // Only the first default counts; without one media_default stays empty.
    if (const char* s = cups.ippGetString(d, 0, nullptr)) c.media_default = s;
  }
  c.sides = Strings(supported("sides"));
  c.color = Strings(supported("print-color-mode"));
  c.trays = Strings(supported("media-source"));
  c.fit = Strings(supported("print-scaling"));
  if (ipp_attribute_t* r = supported("printer-resolution")) {
    for (int i = 0; i < cups.ippGetCount(r); ++i) {
      int y = 0;
      ipp_res_t units = IPP_RES_PER_INCH;
      // The return value is the horizontal resolution; the vertical one and the unit come back
      // through the pointers.
      const int x = cups.ippGetResolution(r, i, &y, &units);
      c.resolutions.push_back(ResolutionName(x, y, units == IPP_RES_PER_CM));
    }
  }
  if (ipp_attribute_t* o = supported("orientation-requested")) {
    for (int i = 0; i < cups.ippGetCount(o); ++i)
      c.orientations.push_back(OrientationName(cups.ippGetInteger(o, i)));
  }
  if (ipp_attribute_t* copies = supported("copies")) {
    // The lower bound is the return value and is dropped. For a range of 1 to 99, upper becomes
    // 99.
    int upper = 1;
    (void)cups.ippGetRange(copies, 0, &upper);
    c.copies_max = upper;
  }
  if (ipp_attribute_t* pages = supported("page-ranges"))
    c.page_ranges = cups.ippGetBoolean(pages, 0);
  return c;
}

}  // namespace printers

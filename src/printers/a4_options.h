// The options of an A4 document's job (copies, sides, pages, paper,
// orientation, fit, colour, tray), what a printer says it supports, and the
// check of the one against the other, made before anything is printed.
//
// The options are plain values in the hub's words ("two-sided-long-edge",
// "A4", "landscape"); CupsJobOptions turns them into the IPP job attributes
// that CUPS takes. The capabilities come from the print system
// (QueryA4Capabilities: CUPS's cupsCopyDestInfo on Linux); the check is
// portable and has no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace printers {

// Each unset field leaves the job as the printer's defaults make it.
struct A4Options {
  std::optional<std::int64_t> copies;      // 1 to 999
  std::optional<std::string> sides;        // one-sided, two-sided-long-edge, two-sided-short-edge
  std::optional<std::string> pages;        // "1-3,5": ascending, not overlapping
  std::optional<std::string> media;        // A4, A5, Letter, Legal, or a size the printer names
  std::optional<std::string> orientation;  // portrait, landscape
  std::optional<std::string> fit;          // fit, none
  std::optional<std::string> color;        // color, monochrome
  std::optional<std::string> tray;         // a source the printer names
  bool empty() const {
    return !copies && !sides && !pages && !media && !orientation && !fit && !color && !tray;
  }
  friend bool operator==(const A4Options&, const A4Options&) = default;
};

// The option names in the order the check and the answers use.
inline constexpr const char* kA4OptionNames[] = {"copies",      "sides", "pages", "media",
                                                 "orientation", "fit",   "color", "tray"};

// Reads the options from a command's parameters: each absent, null or
// empty parameter is unset. Refuses, naming the parameter and its value, a
// value of the wrong kind or outside its list: "invalid sides \"both\":
// expected one-sided, two-sided-long-edge or two-sided-short-edge",
// "invalid copies 1000: expected 1 to 999", "invalid pages \"3-1\":
// expected page numbers and ranges in ascending order such as 1-3,5".
base::Result<A4Options> ReadA4Options(const base::json::Object& params);

// The options as a job's recorded options (for a reprint): one member per
// set option, in the parameters' own form.
base::json::Object ToParams(const A4Options& options);

// What a printer supports, in IPP's words (media as PWG names such as
// iso_a4_210x297mm). Empty lists: the printer names none.
struct A4Capabilities {
  std::vector<std::string> media;
  std::string media_default;
  std::vector<std::string> sides;
  std::vector<std::string> color;         // print-color-mode
  std::vector<std::string> trays;         // media-source
  std::vector<std::string> resolutions;   // "600x600dpi"
  std::vector<std::string> orientations;  // portrait, landscape, reverse-landscape, ...
  std::vector<std::string> fit;           // print-scaling
  std::int64_t copies_max = 1;
  bool page_ranges = false;
};

// The answer of printer_capabilities: {"color","copies":{"max","min"},
// "fit","media","media_default","orientations","pages","resolutions",
// "sides","trays"}.
base::json::Value ToJson(const A4Capabilities& caps);

// A resolution as the answers name it: "600dpi", or "1200x600dpi" when
// the two directions differ ("dpcm" instead when per_cm).
std::string ResolutionName(long x, long y, bool per_cm);

// The PWG name of a media size as the hub's callers name it: A4, A5,
// Letter and Legal in any letter case; any other text as given.
std::string MediaName(const std::string& media);

// Why printer (as the caller named it, for the text) cannot take options,
// naming the first option it does not support and what it offers:
// "sides \"two-sided-long-edge\" is not supported by \"Office\": it offers
// one-sided". nullopt when it takes them all.
std::optional<base::Error> CheckA4Options(const A4Options& options, const A4Capabilities& caps,
                                          const std::string& printer);

// One job attribute as CUPS takes it in a job's options (cupsAddOption).
struct JobOption {
  std::string name;
  std::string value;
  friend bool operator==(const JobOption&, const JobOption&) = default;
};
using JobOptions = std::vector<JobOption>;

// The options as CUPS job attributes: copies, sides, page-ranges, media
// (MediaName), orientation-requested (3 portrait, 4 landscape),
// print-scaling, print-color-mode, media-source; unset options give none.
JobOptions CupsJobOptions(const A4Options& options);

// What the print system says of queue: CUPS's destination information
// (cupsCopyDestInfo) on Linux, errors as CupsFailure words them; the
// printer driver's answers on Windows (DeviceA4Capabilities over
// winspool.drv), errors naming the printer and the system's reason.
base::Result<A4Capabilities> QueryA4Capabilities(const std::string& queue);

// Whether this platform's A4 road prints a job's options: true where CUPS
// takes them as job attributes; false on Windows, whose shell road takes
// none, so that a job with options is refused there before it prints.
extern const bool kA4OptionsPrinted;

}  // namespace printers

// The print command: prints on an active printer, chosen by name or alias,
// the way its stored type calls for.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "hub/hub.h"
#include "printers/destination.h"

namespace commands {

// The printing back-ends as the print command calls them; each answers a
// result text and an error.
struct PrintBackends {
  // A4 document (destination, base64 PDF).
  std::function<base::Result<std::string>(const std::string&, const std::string&)> a4;
  // Receipt (where the bytes go, base64 ESC/POS bytes, the wait for the
  // outcome or 0).
  std::function<base::Result<std::string>(const printers::Destination&, const std::string&,
                                          std::chrono::seconds)>
      receipt;
  // Label image (model, base64 PNG).
  std::function<base::Result<std::string>(const std::string&, const std::string&)> label;
  // Text label (model, text, align, font).
  std::function<base::Result<std::string>(const std::string&, const std::string&,
                                          const std::string&, const std::string&)>
      label_text;

  static PrintBackends Default();
};

// The registry entry of print: declared parameters name, payload, text,
// align, font, wait. Checks run in this order, the first failure ending the
// command: name, payload, wait (ParamWait; used by receipts), the active printer (ResolvePrinter
// over one read of store), then by type ("a4" refuses a wait, which it could not keep, before
// anything is printed): "a4" and "receipt" print on the record's Device or else
// the printer's name, a receipt routed over that same read; "label" needs a "Class|Model" model and
// prints an image, or the payload as text when the text parameter is true;
// any other type is "unsupported printer type: %s". A back-end's text is
// the output, also next to its error.
hub::CommandMeta PrintCommand(config::Store& store, PrintBackends backends);

}  // namespace commands

// The short page that a printer row's "Test print" sends, in the printer's
// own language: ESC/POS for a receipt printer, a text label for a label
// printer, a one-page PDF for an A4 printer. It goes through the print
// command like any other job, so it is logged, counted and journalled.
#pragma once

#include <string>

#include "base/error.h"
#include "hub/hub.h"

namespace gui {

// A print command's parameters and payload.
struct PrintCall {
  hub::Params params;
  std::string payload;  // base64, or the text of a text label
};

// The test page for printer name of type (a stored type, any letter case),
// saying when it was made (stamp). An unknown type fails with
// "unsupported printer type: <type>".
base::Result<PrintCall> TestPage(const std::string& name, const std::string& type,
                                 const std::string& stamp);

// A one-page A4 PDF showing the lines, in Helvetica.
std::string OnePagePdf(const std::vector<std::string>& lines);

}  // namespace gui

// Image-printing fallback outside Windows: the CUPS queue named by the
// printer text. The CUPS library keeps its connection state per thread, so
// concurrent jobs do not share a connection.
#include "printers/cups_api.h"

#include "printers/brotherql.h"

namespace printers {

ToolRun LabelSystem::printImage(const std::string& filename, const std::string& printer) {
  // No options: the queue's defaults apply and CUPS types the file itself.
  int job = Cups().cupsPrintFile(printer.c_str(), filename.c_str(), "label", 0, nullptr);
  if (job == 0) {
    const char* why = Cups().cupsLastErrorString();
    return {"", base::Error(why && *why ? why : "CUPS refused the job")};
  }
  return {"", std::nullopt};
}

}  // namespace printers

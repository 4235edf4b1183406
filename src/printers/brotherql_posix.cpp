// Image-printing fallback outside Windows: the CUPS queue named by the
// printer text. The CUPS library keeps its connection state per thread, so
// concurrent jobs do not share a connection.
#include "printers/brotherql.h"
#include "printers/cups_api.h"

namespace printers {

ToolRun LabelSystem::PrintImage(const std::string& filename, const std::string& printer) {
  // No options: the queue's defaults apply and CUPS types the file itself.
  int job = Cups().cupsPrintFile(printer.c_str(), filename.c_str(), "label", 0, nullptr);
  if (job != 0) return {"", std::nullopt};
  // No program wrote anything; the queue's name stands in its place, so
  // that the caller's error says which queue failed.
  bool before_any_job = false;
  std::string why = CupsFailure(printer, "CUPS refused the job", &before_any_job);
  return {printer, base::Error(std::move(why)), before_any_job};
}

}  // namespace printers

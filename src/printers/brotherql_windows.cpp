// Image-printing fallback on Windows: the image viewer's print entry,
// rundll32.exe shimgvw.dll,ImageView_PrintTo FILE PRINTER.
#include "base/process.h"
#include "printers/brotherql.h"

namespace printers {

ToolRun LabelSystem::PrintImage(const std::string& filename, const std::string& printer) {
  auto ran = base::process::Run("rundll32.exe",
                                {"shimgvw.dll,ImageView_PrintTo", filename, printer},
                                base::process::Capture::kCombined);
  if (!ran) return {"", ran.error(), true};  // rundll32 did not start
  return {std::move(ran->out), ran->failure()};
}

}  // namespace printers

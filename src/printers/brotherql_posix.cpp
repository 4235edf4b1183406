// Image-printing fallback outside Windows: the CUPS queue named by the
// printer text. The CUPS library keeps its connection state per thread, so
// concurrent jobs do not share a connection.
#include <sys/socket.h>

#include "printers/cups_api.h"

#include "printers/brotherql.h"

namespace printers {
namespace {

// Whether the print server answers and has no queue of that name. A failed
// job reports a missing queue and an unreachable server alike (as a missing
// file), so the server is asked once more.
bool QueueMissing(const std::string& printer) {
  http_t* http = Cups().httpConnect2(Cups().cupsServer(), Cups().ippPort(), nullptr, AF_UNSPEC,
                                     Cups().cupsEncryption(), 1, 30000, nullptr);
  if (http == nullptr) return false;
  cups_dest_t* dest = Cups().cupsGetNamedDest(http, printer.c_str(), nullptr);
  const bool missing = dest == nullptr && Cups().cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  if (dest != nullptr) Cups().cupsFreeDests(1, dest);
  Cups().httpClose(http);
  return missing;
}

}  // namespace

ToolRun LabelSystem::PrintImage(const std::string& filename, const std::string& printer) {
  // No options: the queue's defaults apply and CUPS types the file itself.
  int job = Cups().cupsPrintFile(printer.c_str(), filename.c_str(), "label", 0, nullptr);
  if (job != 0) return {"", std::nullopt};
  const char* why = Cups().cupsLastErrorString();
  base::Error error(why && *why ? why : "CUPS refused the job");
  // No program wrote anything; the queue's name stands in its place, so
  // that the caller's error says which queue failed.
  if (QueueMissing(printer)) error = base::Error("no such printer queue");
  return {printer, std::move(error)};
}

}  // namespace printers

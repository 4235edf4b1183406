#include "printers/cups_api.h"

#include "base/process.h"
#include "commands/devices.h"

namespace commands {

// The queues of the CUPS server named by the client configuration
// (CUPS_SERVER or the local default). Asked directly by IPP rather than
// through cupsGetDests, which may also browse the network for printers.
NameList DiscoverPrinters() {
  ipp_t* request = printers::Cups().ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  printers::Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                                nullptr, "printer-name");
  ipp_t* response =
      printers::Cups().cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");  // frees request
  ipp_status_t status = response ? printers::Cups().ippGetStatusCode(response)
                                 : printers::Cups().cupsLastError();
  if (status != IPP_STATUS_OK) {
    printers::Cups().ippDelete(response);
    // No queue at all is an answer; an unreachable server is not.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return std::nullopt;
    return std::vector<std::string>{};
  }
  std::vector<std::string> names;
  for (ipp_attribute_t* a =
           printers::Cups().ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
       a; a = printers::Cups().ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
    if (const char* n = printers::Cups().ippGetString(a, 0, nullptr); n && *n)
      names.emplace_back(n);
  }
  printers::Cups().ippDelete(response);
  if (names.empty()) return std::nullopt;
  return names;
}

NameList DiscoverScanners() {
  auto r = base::process::Run("scanimage", {"-L"}, base::process::Capture::kCombined);
  if (!r || !r->ok()) return std::vector<std::string>{};
  return ParseScanimageList(r->out);
}

std::string IpInfo() {
  auto r =
      base::process::Run("ip", {"-details", "address", "show"}, base::process::Capture::kCombined);
  return r ? r->out : std::string();
}

}  // namespace commands

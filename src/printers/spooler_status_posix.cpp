// The spooler's view on Linux and macOS: CUPS's Get-Printer-Attributes
// (with the queue's state message and device URI) and Get-Job-Attributes, over the calling thread's
// default connection to the server CUPS clients use (CUPS_SERVER, client.conf, else the local
// scheduler).
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "printers/cups_api.h"
#include "printers/spooler_status.h"

namespace printers {
namespace {

struct IppFree {
  void operator()(ipp_t* p) const { Cups().ippDelete(p); }
};
using Ipp = std::unique_ptr<ipp_t, IppFree>;

// Call this straight after the failed call: CUPS keeps one last error per thread, and a later
// request replaces it. The text is copied before anything else is asked.
std::string LastError() {
  const char* text = Cups().cupsLastErrorString();
  std::string own = text != nullptr && *text != '\0' ? text : "the print server did not answer";
  // CUPS's own text is then a stale one ("Bad file descriptor").
  if (Cups().cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
    if (auto unreachable = PrintSystemUnreachable()) return *unreachable;
  }
  return own;
}

std::string PrinterUri(const std::string& queue) {
  // Encoding lets a queue name with a space form a valid URI. The host part does not choose the
  // server; the connection used in Ask does.
  return "ipp://localhost/printers/" + base::PercentEncode(queue);
}

// Sends request (owned by the call) and returns the answer, or the
// server's error.
base::Result<Ipp> Ask(ipp_t* request, const std::vector<const char*>& wanted) {
  // IPP wants the target first among the operation attributes, after charset and language, so
  // callers add printer-uri and job-id before they call Ask.
  Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                      Cups().cupsUser());
  Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(wanted.size()), nullptr, wanted.data());
  // cupsDoRequest frees the request whether or not it succeeds, so deleting it here would free it
  // twice.
  Ipp answer(Cups().cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
  // A refusal can come with an answer of its own, so the status is checked too. Codes up to this
  // one are IPP's successes, including those that report ignored attributes.
  if (!answer || Cups().cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return base::Fail(LastError());
  }
  return answer;
}

std::vector<std::string> Keywords(ipp_t* answer, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* a = Cups().ippFindAttribute(answer, name, IPP_TAG_KEYWORD);
  const int n = a != nullptr ? Cups().ippGetCount(a) : 0;
  for (int i = 0; i < n; ++i) {
    // The strings belong to the answer, so they are copied and outlive it. A null one is skipped,
    // as std::string cannot be built from it.
    if (const char* s = Cups().ippGetString(a, i, nullptr)) out.emplace_back(s);
  }
  return out;
}

// The first value of a text or URI attribute; empty when there is none.
std::string Text(ipp_t* answer, const char* name) {
  ipp_attribute_t* a = Cups().ippFindAttribute(answer, name, IPP_TAG_ZERO);
  const char* s = a != nullptr ? Cups().ippGetString(a, 0, nullptr) : nullptr;
  return s != nullptr ? s : "";
}

int Integer(ipp_t* answer, const char* name, ipp_tag_t tag, int fallback) {
  ipp_attribute_t* a = Cups().ippFindAttribute(answer, name, tag);
  return a != nullptr ? Cups().ippGetInteger(a, 0) : fallback;
}

class CupsProbe final : public SpoolerProbe {
 public:
  base::Result<QueueStatus> Queue(const std::string& name) override {
    ipp_t* request = Cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    if (request == nullptr) return base::Fail(LastError());
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                        PrinterUri(name).c_str());
    auto answer =
        Ask(request, {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                      "queued-job-count", "printer-state-message", "device-uri"});
    if (!answer) return base::Fail(answer.error());
    ipp_t* a = answer->get();
    ipp_attribute_t* accepting =
        Cups().ippFindAttribute(a, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    QueueStatus q = FromCupsPrinter(Integer(a, "printer-state", IPP_TAG_ENUM, 0),
                                    Keywords(a, "printer-state-reasons"),
                                    accepting == nullptr || Cups().ippGetBoolean(accepting, 0) != 0,
                                    Integer(a, "queued-job-count", IPP_TAG_INTEGER, 0),
                                    Text(a, "printer-state-message"));
    // A class has no device of its own: its members print.
    q.device = Text(a, "device-uri");
    return q;
  }

  base::Result<JobStatus> Job(const std::string& queue, std::uint32_t id) override {
    ipp_t* request = Cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    if (request == nullptr) return base::Fail(LastError());
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                        PrinterUri(queue).c_str());
    // IPP integers are signed 32-bit values, hence the cast.
    Cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id",
                         static_cast<int>(id));
    auto answer = Ask(request, {"job-state", "job-state-reasons"});
    if (!answer) return base::Fail(answer.error());
    // A missing job-state becomes 0, which FromCupsJob takes as waiting, so FollowJob goes on
    // looking.
    return FromCupsJob(Integer(answer->get(), "job-state", IPP_TAG_ENUM, 0),
                       Keywords(answer->get(), "job-state-reasons"));
  }
};

}  // namespace

SpoolerProbe& PlatformSpoolerProbe() {
  // The static is set once, even when several threads make the first call together.
  static CupsProbe* probe = new CupsProbe();  // never destroyed: used until exit
  return *probe;
}

}  // namespace printers

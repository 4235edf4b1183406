// The spooler on Linux and macOS: CUPS.
//
// A printer is a CUPS queue (printer or class). Opening checks that the
// queue exists; a document becomes one CUPS job titled with the document's
// name, whose single raw document is streamed by WritePrinter and finished
// there, so that a document the server refuses is reported by WritePrinter
// and not lost after it. A job whose document was never completed is
// cancelled when the document ends, so no empty job waits in the queue.
// Every handle owns its own connection to the server, so jobs on different
// threads share nothing. The server is the one CUPS clients use
// (CUPS_SERVER, client.conf, else the local scheduler).
#include "printers/cups_api.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/files.h"
#include "printers/net.h"
#include "printers/spooler.h"

namespace printers {
namespace {

// The texts Windows gives for the same conditions.
constexpr const char* kInvalidName = "The printer name is invalid.";
constexpr const char* kTooSmall = "The data area passed to a system call is too small.";
constexpr const char* kInvalidHandle = "The handle is invalid.";

struct HttpCloser {
  void operator()(http_t* h) const { Cups().httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct DestFree {
  void operator()(cups_dest_t* d) const { Cups().cupsFreeDests(1, d); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFree>;

std::string LastCupsError(const char* fallback) {
  const char* text = Cups().cupsLastErrorString();
  if (Cups().cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE || text == nullptr || *text == '\0') {
    return fallback;
  }
  return text;
}

// Called when the server has neither answered nor taken data for the
// connection's time-out: give up, failing the call with ETIMEDOUT.
int GiveUp(http_t*, void*) { return 0; }

Result<Http> Connect(std::chrono::milliseconds timeout) {
  errno = 0;
  http_t* h = Cups().httpConnect2(Cups().cupsServer(), Cups().ippPort(), nullptr, AF_UNSPEC,
                                  Cups().cupsEncryption(), 1, 30000, nullptr);
  if (h != nullptr) {
    // Without it a server that stops reading holds a job's write, and one
    // that stops answering its reply, for ever.
    Cups().httpSetTimeout(h, std::chrono::duration<double>(timeout).count(), GiveUp, nullptr);
  }
  if (h == nullptr) {
    const int err = errno;
    return base::Fail(
        "cannot connect to the print server " + std::string(Cups().cupsServer()) + ": " +
        (err != 0 ? base::files::ErrnoText(err) : LastCupsError("connection failed")));
  }
  return Http(h);
}

// CUPS queue names: printable characters but space, '/' and '#', at most
// 127 bytes. A '/' would otherwise select an instance of another queue.
bool ValidQueueName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '#') return false;
  }
  return true;
}

// The default destination's name; empty when there is none.
Result<std::string> DefaultQueue(std::chrono::milliseconds timeout) {
  auto http = Connect(timeout);
  if (!http) return base::Fail(http.error());
  Dest dest(Cups().cupsGetNamedDest(http->get(), nullptr, nullptr));
  if (!dest) return std::string();
  return std::string(dest->name);
}

struct Job {
  Http http;
  std::string queue;
  int id = 0;  // 0 until StartDocPrinter created the job
  bool document_done = false;
};

class CupsSpooler final : public Spooler {
 public:
  explicit CupsSpooler(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Status GetDefaultPrinter(char16_t* buffer, std::uint32_t* size) override {
    auto name = DefaultQueue(timeout_);
    if (!name) {
      if (buffer == nullptr) *size = 0;
      return base::Fail(name.error());
    }
    if (name->empty()) {
      if (buffer == nullptr) *size = 0;
      return base::Fail(LastCupsError("no default destination"));
    }
    const std::u16string wide = ToUtf16(*name);
    const auto needed = static_cast<std::uint32_t>(wide.size() + 1);
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return base::Fail(kTooSmall);
    }
    std::memcpy(buffer, wide.c_str(), needed * sizeof(char16_t));
    return base::Ok();
  }

  Status OpenPrinter(const char16_t* name, Handle* handle) override {
    const std::string queue = ToUtf8(name);
    if (!ValidQueueName(queue)) return base::Fail(kInvalidName);
    auto http = Connect(timeout_);
    if (!http) return base::Fail(http.error());
    Dest dest(Cups().cupsGetNamedDest(http->get(), queue.c_str(), nullptr));
    if (!dest) return base::Fail(LastCupsError(kInvalidName));
    auto job = std::make_unique<Job>();
    job->http = std::move(*http);
    job->queue = queue;
    *handle = job.release();
    return base::Ok();
  }

  Status StartDocPrinter(Handle handle, const DocInfo1& doc, std::uint32_t* id) override {
    Job* job = static_cast<Job*>(handle);
    if (job == nullptr || job->id != 0) return base::Fail(kInvalidHandle);
    if (doc.datatype == nullptr || ToUtf8(doc.datatype) != "RAW") {
      return base::Fail("The specified datatype is invalid.");
    }
    if (doc.outputFile != nullptr) return base::Fail("printing to a file is not supported");
    const std::string title = doc.docName ? ToUtf8(doc.docName) : std::string();
    job->id = Cups().cupsCreateJob(job->http.get(), job->queue.c_str(), title.c_str(), 0, nullptr);
    if (job->id == 0) return base::Fail(LastCupsError("the job was not created"));
    job->document_done = false;
    *id = static_cast<std::uint32_t>(job->id);
    return base::Ok();
  }

  Status StartPagePrinter(Handle handle) override {
    return handle != nullptr ? base::Ok() : base::Fail(kInvalidHandle);
  }

  Status WritePrinter(Handle handle, const void* data, std::uint32_t len,
                      std::uint32_t* written) override {
    Job* job = static_cast<Job*>(handle);
    *written = 0;
    if (job == nullptr || job->id == 0) return base::Fail(kInvalidHandle);
    if (job->document_done) return base::Fail("the document has already been written");
    // The document is finished here: once cupsFinishDocument has the
    // server's answer, the job either holds all the data or failed.
    job->document_done = true;
    http_t* http = job->http.get();
    if (Cups().cupsStartDocument(http, job->queue.c_str(), job->id, nullptr, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
      job->document_done = false;
      return base::Fail(LastCupsError("the document was not accepted"));
    }
    if (Cups().cupsWriteRequestData(http, static_cast<const char*>(data), len) !=
        HTTP_STATUS_CONTINUE) {
      (void)Cups().cupsFinishDocument(http, job->queue.c_str());
      job->document_done = false;
      return base::Fail(LastCupsError("writing the document failed"));
    }
    if (Cups().cupsFinishDocument(http, job->queue.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      job->document_done = false;
      return base::Fail(LastCupsError("the document was not accepted"));
    }
    *written = len;
    return base::Ok();
  }

  Status EndPagePrinter(Handle handle) override {
    return handle != nullptr ? base::Ok() : base::Fail(kInvalidHandle);
  }

  Status EndDocPrinter(Handle handle) override {
    Job* job = static_cast<Job*>(handle);
    if (job == nullptr || job->id == 0) return base::Fail(kInvalidHandle);
    Status st = base::Ok();
    if (!job->document_done && Cups().cupsCancelJob2(job->http.get(), job->queue.c_str(), job->id,
                                                     0) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      st = base::Fail(LastCupsError("the job could not be cancelled"));
    }
    job->id = 0;
    return st;
  }

  Status ClosePrinter(Handle handle) override {
    if (handle == nullptr) return base::Fail(kInvalidHandle);
    delete static_cast<Job*>(handle);
    return base::Ok();
  }

  Status SetJob(Handle handle, std::uint32_t id, JobControl command) override {
    Job* job = static_cast<Job*>(handle);
    if (job == nullptr) return base::Fail(kInvalidHandle);
    if (command != JobControl::kDelete) return base::Fail("The parameter is incorrect.");
    if (Cups().cupsCancelJob2(job->http.get(), job->queue.c_str(), static_cast<int>(id), 0) >
        IPP_STATUS_OK_EVENTS_COMPLETE) {
      return base::Fail(LastCupsError("the job could not be cancelled"));
    }
    return base::Ok();
  }

 private:
  const std::chrono::milliseconds timeout_;
};

}  // namespace

Spooler& PlatformSpooler() {
  // never destroyed: used until exit
  static CupsSpooler* spooler = new CupsSpooler(kWriteTimeout);
  return *spooler;
}

}  // namespace printers

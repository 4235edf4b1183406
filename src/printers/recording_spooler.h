// A spooler for tests: records every call as text; each operation can be
// told to fail with a system message.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "printers/spooler.h"

namespace printers {

// Stands in for a print system in tests: each operation appends a line to calls before it looks in
// fail, so a call told to fail is recorded too. OpenPrinter hands out the object's own address as
// the handle, which later calls log as h, and any other value as ?. The order of calls is not
// enforced; a test reads it from calls.
class RecordingSpooler : public Spooler {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> default_printer;  // nullopt: none set
  std::map<std::string, std::string> fail;     // operation -> system message
  std::uint32_t accept = UINT32_MAX;           // bytes WritePrinter reports
  std::string written;
  DocInfo1 doc;

  // A null buffer fails but sets size to the UTF-16 units needed, terminator included, so "Till"
  // gives 5; a call with a buffer then copies the name. With no default printer both calls fail
  // with size 0.
  Status GetDefaultPrinter(char16_t* buffer, std::uint32_t* size) override {
    calls.push_back(buffer ? "GetDefaultPrinter(buffer)" : "GetDefaultPrinter(null)");
    if (!default_printer) {
      *size = 0;
      return base::Fail("The system cannot find the file specified.");
    }
    std::u16string w = ToUtf16(*default_printer);
    if (buffer == nullptr) {
      *size = static_cast<std::uint32_t>(w.size() + 1);
      return base::Fail("The data area passed to a system call is too small.");
    }
    // Comes after the size query, so an entry in fail affects only the call with a buffer.
    if (auto f = Failure("GetDefaultPrinter")) return *f;
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(char16_t));
    return base::Ok();
  }
  Status OpenPrinter(const char16_t* name, Handle* handle) override {
    calls.push_back("OpenPrinter(" + ToUtf8(name) + ")");
    if (auto f = Failure("OpenPrinter")) return *f;
    *handle = this;
    return base::Ok();
  }
  std::uint32_t job_id = 7;  // the id StartDocPrinter hands out

  Status StartDocPrinter(Handle h, const DocInfo1& d, std::uint32_t* job) override {
    // Stored before the failure check, so doc is set even when the call fails.
    doc = d;
    calls.push_back("StartDocPrinter(" + HandleText(h) + ", " + ToUtf8(d.docName) + ", " +
                    (d.outputFile ? ToUtf8(d.outputFile) : "null") + ", " + ToUtf8(d.datatype) +
                    ")");
    if (auto f = Failure("StartDocPrinter")) return *f;
    *job = job_id;
    return base::Ok();
  }
  Status StartPagePrinter(Handle h) override { return Simple("StartPagePrinter", h); }
  Status WritePrinter(Handle h, const void* data, std::uint32_t len, std::uint32_t* n) override {
    calls.push_back("WritePrinter(" + HandleText(h) + ", " + std::to_string(len) + ")");
    if (auto f = Failure("WritePrinter")) return *f;
    // Replaces the previous write and ignores accept: with accept 3 and len 10, n becomes 3 while
    // written holds 10 bytes.
    written.assign(static_cast<const char*>(data), len);
    *n = std::min(len, accept);
    return base::Ok();
  }
  Status EndPagePrinter(Handle h) override { return Simple("EndPagePrinter", h); }
  Status EndDocPrinter(Handle h) override { return Simple("EndDocPrinter", h); }
  Status ClosePrinter(Handle h) override { return Simple("ClosePrinter", h); }
  Status SetJob(Handle h, std::uint32_t job, JobControl command) override {
    calls.push_back("SetJob(" + HandleText(h) + ", " + std::to_string(job) + ", " +
                    (command == JobControl::kDelete ? "delete" : "?") + ")");
    if (auto f = Failure("SetJob")) return *f;
    return base::Ok();
  }

 private:
  std::string HandleText(Handle h) const { return h == this ? "h" : "?"; }
  // An entry stays in fail once used, so later calls of that operation fail too.
  std::optional<Status> Failure(const std::string& op) const {
    if (auto it = fail.find(op); it != fail.end()) return base::Fail(it->second);
    return std::nullopt;
  }
  Status Simple(const std::string& op, Handle h) {
    calls.push_back(op + "(" + HandleText(h) + ")");
    if (auto f = Failure(op)) return *f;
    return base::Ok();
  }
};

}  // namespace printers

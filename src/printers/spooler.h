// Raw printing through the system's print spooler: a buffer of bytes in the
// printer's own language becomes one document of data type "RAW" with one
// page, passed on unchanged.
//
// The spooler is reached through the narrow interface Spooler, whose eight
// operations mirror the Windows spooler procedures. The logic around them
// (default-printer fallback, order of calls, closing order, error texts)
// is portable and lives in SystemPrintRaw and getDefaultPrinter. The
// platform body behind PlatformSpooler() is winspool.drv on Windows and
// CUPS elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/utf16.h"

namespace printers {

using base::Error;
using base::Result;
using base::Status;

// The document description handed to StartDocPrinter (DOC_INFO_1): strings
// are zero-terminated UTF-16; a null outputFile sends the job to the device.
struct DocInfo1 {
  const char16_t* docName = nullptr;
  const char16_t* outputFile = nullptr;
  const char16_t* datatype = nullptr;
};

// What SetJob does to a job: JOB_CONTROL_DELETE, the one command used.
enum class JobControl : std::uint32_t { kDelete = 5 };

// The spooler procedures. Every call may come from any thread; a handle is
// used by one thread at a time. Operations that can fail return the
// system's message for the failure (the text of the call's last error).
class Spooler {
 public:
  using Handle = void*;

  virtual ~Spooler() = default;

  // GetDefaultPrinterW: with a null buffer stores the needed size in UTF-16
  // units (terminating zero included) in *size, or 0 when there is no
  // default printer, and fails; with a buffer of *size units fills in the
  // zero-terminated name.
  virtual Status GetDefaultPrinter(char16_t* buffer, std::uint32_t* size) = 0;
  // OpenPrinterW with null defaults; name is zero-terminated.
  virtual Status OpenPrinter(const char16_t* name, Handle* handle) = 0;
  // StartDocPrinterW at information level 1; *job receives the spooler's
  // id of the new job.
  virtual Status StartDocPrinter(Handle handle, const DocInfo1& doc, std::uint32_t* job) = 0;
  virtual Status StartPagePrinter(Handle handle) = 0;
  // WritePrinter: len bytes from data; *written receives the count accepted.
  virtual Status WritePrinter(Handle handle, const void* data, std::uint32_t len,
                              std::uint32_t* written) = 0;
  virtual Status EndPagePrinter(Handle handle) = 0;
  virtual Status EndDocPrinter(Handle handle) = 0;
  virtual Status ClosePrinter(Handle handle) = 0;
  // SetJobW without job information: command applied to the spooler's job
  // id on the printer of handle (CUPS: kDelete is Cancel-Job).
  virtual Status SetJob(Handle handle, std::uint32_t job, JobControl command) = 0;
};

// The spooler of this platform; lives for the whole process. With CUPS a
// job's connection gives up once the server has neither answered nor taken
// data for kWriteTimeout (printers/net.h); the Windows spooler procedures
// take no time-out.
Spooler& PlatformSpooler();

// Prints data as one raw document "Korvo" on printer, or on the default
// printer when printer is empty. "Sent" on success. Every handle opened is
// closed before returning, in the reverse order of opening; closing calls
// never change the result. A printer name holding a NUL character and an
// empty buffer are refused before anything is opened.
Result<std::string> SystemPrintRaw(Spooler& spooler, std::string_view printer,
                                   std::string_view data);
Result<std::string> SystemPrintRaw(std::string_view printer, std::string_view data);

// A job the spooler accepted: its queue (the default printer's name when
// none was given) and the spooler's id of the job.
struct SpooledJob {
  std::string queue;
  std::uint32_t id = 0;
  // A document was begun (StartDocPrinter succeeded): from then on bytes
  // may have reached the spooler, also when the job then failed. Set on
  // failure too.
  bool started = false;
};
// SystemPrintRaw that also tells which job it made; *job is set once the
// spooler accepted the document.
Result<std::string> SystemPrintRaw(Spooler& spooler, std::string_view printer,
                                   std::string_view data, SpooledJob* job);

// The name of the default printer: "no default printer" when there is none,
// the spooler's own error when the lookup fails. (The one function name
// not in PascalCase: Windows headers define GetDefaultPrinter as a macro.)
Result<std::string> getDefaultPrinter(Spooler& spooler);
// printer itself, or the default printer when it is empty ("no printer
// specified and cannot get default: ..." when there is none).
Result<std::string> PrinterOrDefault(Spooler& spooler, std::string_view printer);
Result<std::string> getDefaultPrinter();

using base::ToUtf16;
using base::ToUtf8;

}  // namespace printers

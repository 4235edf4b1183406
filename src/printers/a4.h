// A4 documents: a base64 PDF is stored in a temporary file and handed to
// the system to print on a named printer. The hub does not render PDF.
//
// On Windows the shell's "printto" verb hands the file to whatever
// application is registered to print PDF files; elsewhere the file goes to
// CUPS, which converts and prints it. Both answer like ShellExecuteW: a
// value above 32 means the request was accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "printers/a4_options.h"
#include "printers/job_trace.h"
#include "printers/spooler.h"
#include "printers/spooler_status.h"

namespace printers {

// The shell's answer: its value (above 32: accepted; 32 or less: the
// shell's error code) and, for a refusal, why in the system's words (empty
// when it does not say).
struct ShellAnswer {
  long code = 0;
  std::string reason;
  // The spooler's job, where the document went through one that says
  // (CUPS); the Windows shell hands the file to an application and says
  // nothing of a job.
  std::optional<std::uint32_t> job_id;
  // A refusal from before any application or spooler took the document (no
  // such queue, the print system unreachable, the file could not be
  // launched): it printed nothing, and the job may be tried again.
  bool nothing_sent = false;
};

// The shell's print request, as ShellExecuteW(null, "printto", file,
// parameters, ".", 0) sees it: parameters is the printer name in double
// quotes. options are the job's attributes (CupsJobOptions), for a shell
// that takes them (CUPS); the Windows shell has no place for them, and
// the print command refuses options there before it asks (their
// capabilities cannot be known yet).
class DocumentShell {
 public:
  virtual ~DocumentShell() = default;
  virtual ShellAnswer PrintTo(const std::string& file, const std::string& parameters,
                              const JobOptions& options) = 0;
};

// The shell of this platform; lives for the whole process. Windows: shell32
// loaded once on first use; the reason is the meaning of the shell's error
// code. Elsewhere: the file is printed through CUPS on the queue named in
// parameters (quotes removed), 42 when CUPS accepts the job and 31 (no
// application to print with) when it refuses, the reason being the print
// system's (CupsFailure: "no such printer queue", "cannot reach the print
// system: ...", or CUPS's own words); the refusal is also logged as
// "Document print failed".
DocumentShell& PlatformDocumentShell();

// Decodes content, writes it to a new "a4-*.pdf" file in the temporary
// directory (left there on every outcome, for the printing application to
// read later), and asks the shell to print it on printer, or on the default
// printer when printer is empty. "Sent" when the shell accepted it.
// Errors: "invalid base64 payload: %w" (no file created), the file
// system's own errors, "no printer specified and cannot get default: %w",
// "ShellExecute failed with code %d", followed, when the shell says why,
// by the printer and the reason: "ShellExecute failed with code 31: printer
// "Office": no such printer queue".
// wait (0: none) follows the document's spooler job for at most that long
// (FollowJob: "Sent" once completed, its errors otherwise), when the shell
// named one; trace learns the job's id and how the wait ended, and that a
// failure printed nothing (every one before the shell's answer, and a
// refusal of the shell's that says so: ShellAnswer::nothing_sent).
// options go to the shell as CupsJobOptions; the caller has checked them
// against the printer (CheckA4Options).
Result<std::string> PrintA4(const std::string& printer, const std::string& content,
                            const A4Options& options = {}, std::chrono::seconds wait = {},
                            JobTrace* trace = nullptr);
Result<std::string> PrintA4(const std::string& printer, const std::string& content,
                            const A4Options& options, DocumentShell& shell, Spooler& spooler,
                            const std::filesystem::path& temp_dir, std::chrono::seconds wait = {},
                            SpoolerProbe* probe = nullptr, const Pause& pause = {},
                            JobTrace* trace = nullptr);

// Whether this platform's shell names the document's spooler job, so that
// a wait can follow it (CUPS: yes; the Windows shell: no).
extern const bool kA4JobsFollowed;

}  // namespace printers

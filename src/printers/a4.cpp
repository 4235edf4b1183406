/*
 * Decodes a base64 payload into a temporary PDF, passes its path to a document shell and turns the
 * shell's numeric answer into a result. The longer overload takes its shell, spooler, probe and
 * pause as arguments; the shorter one supplies the platform's own and delegates. The steps run in
 * a fixed order, so a failure before the shell is asked goes through Unsent with the caller's
 * trace.
 */
#include "printers/a4.h"

#include <filesystem>

#include "base/base64.h"
#include "base/files.h"
#include "base/log.h"

namespace printers {

Result<std::string> PrintA4(const std::string& printer, const std::string& content,
                            const A4Options& options, DocumentShell& shell, Spooler& spooler,
                            const std::filesystem::path& temp_dir, std::chrono::seconds wait,
                            SpoolerProbe* probe, const Pause& pause, JobTrace* trace) {
  JobTrace unused;
  // A local trace stands in for a null one, so the code below can write to it without testing the
  // pointer.
  if (!trace) trace = &unused;
  // Every failure before the shell's answer printed nothing.
  auto bytes = base::base64::Decode(content);
  if (!bytes)
    return Unsent(trace, Error::Wrap("invalid base64 payload", bytes.error(),
                                     base::ErrorKind::kPayloadInvalid));

  // The file stays behind: the application that prints it reads it after
  // the shell has answered.
  auto file = base::files::TempFile::Create(temp_dir, "a4-*.pdf", /*remove_on_close=*/false);
  if (!file) return Unsent(trace, file.error());
  if (auto s = file->Write(*bytes); !s) return Unsent(trace, s.error());
  // Closed before the shell gets the path, so that an error in finishing the file still counts as
  // nothing sent.
  if (auto s = file->Close(); !s) return Unsent(trace, s.error());

  auto name = PrinterOrDefault(spooler, printer);
  if (!name) return Unsent(trace, name.error());
  const ShellAnswer answer = shell.PrintTo(base::files::PathToUtf8(file->path()),
                                           "\"" + *name + "\"", CupsJobOptions(options));
  if (answer.code > 32) {
    trace->spooler_job_id = answer.job_id;
    // The job id is already in the trace here, so the caller learns it even when the wait is zero
    // or there is no probe to follow it with.
    if (!answer.job_id || wait.count() <= 0 || !probe) return std::string("Sent");
    return FollowJob(*probe, *name, *answer.job_id, wait, pause, trace);
  }
  std::string text = "ShellExecute failed with code " + std::to_string(answer.code);
  if (!answer.reason.empty()) text += ": printer " + base::log::Quote(*name) + ": " + answer.reason;
  trace->nothing_sent = answer.nothing_sent;
  return base::Fail(std::move(text));
}

Result<std::string> PrintA4(const std::string& printer, const std::string& content,
                            const A4Options& options, std::chrono::seconds wait, JobTrace* trace) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // The error_code overload does not throw; on failure the file goes to the current directory.
  if (ec) tmp = ".";
  return PrintA4(printer, content, options, PlatformDocumentShell(), PlatformSpooler(), tmp, wait,
                 &PlatformSpoolerProbe(), SleepPause, trace);
}

}  // namespace printers

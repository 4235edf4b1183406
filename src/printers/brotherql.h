// Brother QL label printing through the brother_ql command-line tool, with
// the system's image printing as fallback.
//
// Every job uses label size 62. A job discovers the printer anew (nothing is
// cached), prints the image file with brother_ql, and when either step fails
// hands the file to the system's image printing instead; only the outcome of
// that fallback reaches the caller. Calls share nothing but the constant
// model table, so any number of jobs may run at once, each with its own
// programs and temporary file; nothing orders jobs to one printer.
//
// Results: the printed text on success (the tool's trimmed output, possibly
// empty, or "printed via Windows spooler" after the fallback, on every
// platform since callers rely on that text), or an error.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "printers/job_trace.h"

namespace printers {

struct PrinterStatus;
class SpoolerProbe;

// One run of an outside program, or of the platform's print call: the text
// it wrote (standard output and standard error together) and, when it did
// not succeed, why (the start failure or the exit status).
struct ToolRun {
  std::string output;
  std::optional<base::Error> error;
  // It failed before any of the job could reach a printer: the program did
  // not start, the system's queue does not exist or its print system does
  // not answer. Left false wherever the run may have printed part.
  bool nothing_sent = false;
};

// What label printing needs from the machine. The process-wide instance is
// SystemLabelSystem(); tests substitute a subclass. Implementations must be
// safe to call from several threads at once.
class LabelSystem {
 public:
  virtual ~LabelSystem() = default;
  // Runs brother_ql (found on the executable search path, no shell) with
  // args, waiting without a time-out.
  virtual ToolRun RunBrotherQL(const std::vector<std::string>& args);
  // Prints the image file on the system printer named `printer`. Windows:
  // rundll32.exe shimgvw.dll,ImageView_PrintTo FILE PRINTER. Elsewhere: the
  // CUPS queue named `printer` (no program runs; on failure the output is
  // the queue's name, and a queue that does not exist fails with "no such
  // printer queue").
  virtual ToolRun PrintImage(const std::string& filename, const std::string& printer);

  // Notes whether this job found brother_ql missing; true when it is
  // missing and was not on the job before (the first job of the process, or
  // the first since it was last found), so that the warning is logged once
  // and not with every job.
  bool NoteToolMissing(bool missing) {
    return missing ? !tool_missing_.exchange(true) : (tool_missing_.store(false), false);
  }

 private:
  std::atomic<bool> tool_missing_{false};
};

LabelSystem& SystemLabelSystem();

struct BrotherQLModel {
  std::string_view model;
  std::vector<std::string_view> connTypes;  // the first is the one used
};

// The fourteen known models, matched exactly (case-sensitive).
std::span<const BrotherQLModel> SupportedModels();

// The model's first connection type; "usb" for an unknown model.
std::string DefaultConnectionType(std::string_view model);

// Runs "brother_ql -b CONN discover" and returns the first non-empty line
// of its output, trimmed. Errors: "discover: %s – %w" when the run fails,
// "no Brother QL printer found via %s" when it prints no line.
base::Result<std::string> DiscoverBrotherQL(const std::string& connType,
                                            LabelSystem& sys = SystemLabelSystem());

// Prints the image file `filename` on a `model` printer (see the top of this
// file). The file is only read. When brother_ql is not found, the warning
// "Label tool not found" (with the tool and the search path) is logged once
// (LabelSystem::NoteToolMissing). When the fallback fails too, its error
// ends with why brother_ql did not print, in parentheses:
// "(brother_ql: not found on PATH)", "(brother_ql: no Brother QL printer
// found via usb)", "(brother_ql: discover failed: exit status 1)",
// "(brother_ql: print failed: exit status 1)".
// trace, when given, learns whether the fallback was taken, and that a
// failure printed nothing: brother_ql did not print (not found, no printer
// found, or it did not start) and the fallback failed before printing.
base::Result<std::string> BrotherQLPrint(const std::string& model, const std::string& filename,
                                         LabelSystem& sys = SystemLabelSystem(),
                                         JobTrace* trace = nullptr);

// What a `model` printer's next label would find, asked along its road
// without printing: brother_ql's discovery (as BrotherQLPrint runs it),
// then the fallback's system printer named `model`. Sets out's route to
// "label". When discovery finds the printer: "ready", detail "brother_ql
// found URI". Otherwise the fallback queue's status (ProbeSpoolerQueue on
// probe), its detail after why brother_ql will not print: "brother_ql: not
// found on PATH; fallback queue "QL-800": The printer or class does not
// exist.".
void ProbeLabelPrinter(const std::string& model, PrinterStatus& out, SpoolerProbe& probe,
                       LabelSystem& sys = SystemLabelSystem());

// Decodes content (standard base64 of a PNG file; "invalid base64 payload:
// %w"), writes it to a new temporary file brotherql-N.png, prints that with
// BrotherQLPrint and deletes the file on every way out. A failure before
// BrotherQLPrint printed nothing (trace's nothing_sent).
base::Result<std::string> PrintBrotherQL(const std::string& model, const std::string& content,
                                         LabelSystem& sys = SystemLabelSystem(),
                                         JobTrace* trace = nullptr);

// A new file from pattern in the system's temporary directory, removed when
// the returned object goes away.
base::Result<base::files::TempFile> CreateTempImage(std::string_view pattern);

}  // namespace printers

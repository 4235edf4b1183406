/*
 * Prints a base64 image on a Brother QL label printer through the brother_ql tool, falling back to
 * LabelSystem::PrintImage when the tool finds no printer or fails. PrintBrotherQL decodes the
 * image into a temporary file and passes its path to BrotherQLPrint, which discovers a device and
 * then prints to it. ProbeLabelPrinter makes the same discovery without printing, and looks at a
 * spooler queue named after the model if that fails. The tool is run through the LabelSystem that
 * the caller passes in.
 */
#include "printers/brotherql.h"

#include <filesystem>

#include "base/base64.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/strings.h"
#include "printers/spooler_status.h"

namespace printers {
namespace {

using base::TrimSpace;

// The text of an error built from a format with a dash before the cause:
// "WORDS: TEXT – CAUSE", the dash being U+2013 with a space on each side.
base::Error DashError(std::string_view words, std::string_view text, const base::Error& cause) {
  // With "discover", "bad device" and a cause "exit 1" this gives "discover: bad device – exit 1".
  // An empty text leaves two spaces before the dash.
  std::string msg(words);
  msg += ": ";
  msg += text;
  msg += " \u2013 ";
  msg += cause.text();
  // The cause stays attached because ToolFailure reads it back to report the run's failure without
  // the output.
  return base::Error::WithCause(std::move(msg), cause);
}

// The order inside each connection list matters: DefaultConnectionType takes the first entry, so a
// model listed with both uses the network. The table is static and const, so the span from
// SupportedModels stays valid.
const std::vector<BrotherQLModel>& ModelTable() {
  static const std::vector<BrotherQLModel> kModels = {
      {"QL-500", {"usb"}},
      {"QL-550", {"usb"}},
      {"QL-560", {"usb"}},
      {"QL-570", {"usb"}},
      {"QL-580N", {"network", "usb"}},
      {"QL-650TD", {"usb"}},
      {"QL-700", {"usb"}},
      {"QL-710W", {"network", "usb"}},
      {"QL-720NW", {"network", "usb"}},
      {"QL-800", {"usb"}},
      {"QL-810W", {"network", "usb"}},
      {"QL-820NWB", {"network", "usb"}},
      {"QL-1050", {"usb"}},
      {"QL-1060N", {"network", "usb"}},
  };
  return kModels;
}

// DiscoverBrotherQL for a job, with the warning of a missing tool logged
// once (LabelSystem::NoteToolMissing).
base::Result<std::string> Discover(const std::string& connType, LabelSystem& sys) {
  auto uri = DiscoverBrotherQL(connType, sys);
  // Called after a successful discovery too, with false; the return value decides whether to warn
  // this time.
  if (sys.NoteToolMissing(!uri && uri.error().Has(base::ErrorKind::kNotFound))) {
    base::log::Warn("Label tool not found",
                    {{"tool", "brother_ql"}, {"path", base::process::ExecutableSearchPath()}});
  }
  return uri;
}

// Why brother_ql will not print, from discovery's error, in few words.
std::string ToolFailure(const base::Error& discovery) {
  // Tested before the cause: a missing tool's error also carries one and would otherwise read
  // "discover failed".
  if (discovery.Has(base::ErrorKind::kNotFound)) return "not found on PATH";
  // The run's own failure, without the output before it.
  if (const base::Error* run = discovery.cause()) return "discover failed: " + run->text();
  return discovery.text();  // no printer found
}

}  // namespace

base::Result<base::files::TempFile> CreateTempImage(std::string_view pattern) {
  // The error_code overload reports a failure as a value instead of throwing.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return base::Fail("temporary directory: " + ec.message());
  return base::files::TempFile::Create(dir, pattern, /*remove_on_close=*/true);
}

ToolRun LabelSystem::RunBrotherQL(const std::vector<std::string>& args) {
  auto ran = base::process::Run("brother_ql", args, base::process::Capture::kCombined);
  // The tool never started, so the final true can state that nothing was sent; a run that did
  // start makes no such claim.
  if (!ran) return {"", ran.error(), true};
  return {std::move(ran->out), ran->failure()};
}

LabelSystem& SystemLabelSystem() {
  static LabelSystem sys;
  return sys;
}

std::span<const BrotherQLModel> SupportedModels() { return ModelTable(); }

// The match is exact and case-sensitive: "QL-720NW" gives "network", but "ql-720nw" is unknown and
// gives "usb".
std::string DefaultConnectionType(std::string_view model) {
  for (const BrotherQLModel& m : ModelTable()) {
    if (m.model == model) return m.connTypes.empty() ? "usb" : std::string(m.connTypes.front());
  }
  return "usb";
}

base::Result<std::string> DiscoverBrotherQL(const std::string& connType, LabelSystem& sys) {
  ToolRun run = sys.RunBrotherQL({"-b", connType, "discover"});
  if (run.error) return base::Fail(DashError("discover", TrimSpace(run.output), *run.error));
  // The first line that is not blank is taken as the printer's address: "\n  one \ntwo" gives
  // "one".
  for (std::string_view line : base::SplitLines(run.output)) {
    line = TrimSpace(line);
    if (!line.empty()) return std::string(line);
  }
  // This error has no cause, which is how ToolFailure tells an empty discovery from a failed run.
  return base::Fail("no Brother QL printer found via " + connType);
}

base::Result<std::string> BrotherQLPrint(const std::string& model, const std::string& filename,
                                         LabelSystem& sys, JobTrace* trace) {
  const std::string connType = DefaultConnectionType(model);
  // Why brother_ql did not print: dropped for the fallback, and named only
  // when that fails too.
  std::string tool_failure;
  // Stays true when discovery fails, since no print command was run then.
  bool tool_printed_nothing = true;
  auto uri = Discover(connType, sys);
  if (uri) {
    ToolRun run =
        sys.RunBrotherQL({"-b", connType, "-m", model, "-p", *uri, "print", "-l", "62", filename});
    if (!run.error) return std::string(TrimSpace(run.output));
    tool_failure = "print failed: " + run.error->text();
    tool_printed_nothing = run.nothing_sent;  // a run that failed may have sent part
  } else {
    tool_failure = ToolFailure(uri.error());
  }
  // Only the fallback's outcome reaches the caller.
  if (trace) trace->fallback = true;
  ToolRun fallback = sys.PrintImage(filename, model);
  if (fallback.error) {
    // Both attempts must have sent nothing. If the tool's print run may have sent part of the
    // label, this is false even when the fallback sent nothing, because a retry could print twice.
    if (trace) trace->nothing_sent = tool_printed_nothing && fallback.nothing_sent;
    const base::Error failed =
        DashError("windows print failed", TrimSpace(fallback.output), *fallback.error);
    // The fallback's error is the attached cause; the tool's failure survives as text alone, for
    // example "(brother_ql: not found on PATH)".
    return base::Fail(base::Error::WithCause(failed.text() + " (brother_ql: " + tool_failure + ")",
                                             *fallback.error));
  }
  return std::string("printed via Windows spooler");
}

void ProbeLabelPrinter(const std::string& model, PrinterStatus& out, SpoolerProbe& probe,
                       LabelSystem& sys) {
  out.route = "label";
  auto uri = Discover(DefaultConnectionType(model), sys);
  if (uri) {
    out.state = kStateReady;
    out.detail = "brother_ql found " + *uri;
    return;
  }
  // Must run before the detail is composed: it fills out, and its detail is then appended after
  // the queue's name.
  ProbeSpoolerQueue(probe, model, out);
  std::string detail = "brother_ql: " + ToolFailure(uri.error()) + "; fallback queue " +
                       base::log::Quote(model);
  if (!out.detail.empty()) detail += ": " + out.detail;
  out.detail = std::move(detail);
}

base::Result<std::string> PrintBrotherQL(const std::string& model, const std::string& content,
                                         LabelSystem& sys, JobTrace* trace) {
  // Decoded first, so a bad payload creates no file. Failures before BrotherQLPrint go through
  // Unsent, as no print has been tried yet.
  auto image = base::base64::Decode(content);
  if (!image)
    return Unsent(trace, base::Error::Wrap("invalid base64 payload", image.error(),
                                           base::ErrorKind::kPayloadInvalid));
  // Removed by the destructor on every way out, after everything else.
  auto file = CreateTempImage("brotherql-*.png");
  if (!file) return Unsent(trace, file.error());
  if (auto s = file->Write(*image); !s) return Unsent(trace, s.error());
  // Closed before the tool opens the file by name, so that a failed last write is reported here
  // and not met as a truncated image.
  if (auto s = file->Close(); !s) return Unsent(trace, s.error());
  return BrotherQLPrint(model, base::files::PathToUtf8(file->path()), sys, trace);
}

}  // namespace printers

// A printer as a command sees it: resolved from one read of the settings
// (alias, active printer, type, and for spooler-fed and receipt printers the
// destination record), so that a command reads the file once per job and the
// back-ends look nothing up again.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "printers/destination.h"

namespace commands {

// Contract:
//  - Made by ResolvePrinter from a ConfigData the caller read once; it keeps
//    copies, so it outlives that read and never sees later changes.
//  - name is the active printer's name after one step of alias resolution;
//    info its stored record; type info.Type in lower case.
//  - destination is set for type "a4" (a Spooler record whose queue is
//    info.Device when set, else name) and "receipt" (RouteReceipt of that
//    same name over the same read: a socket, device, SMB share, file path or
//    spooler queue). Label printers are found by model, not by destination,
//    and other types have none: nullopt.
struct ResolvedPrinter {
  std::string name;
  config::PrinterInfo info;
  std::string type;
  std::optional<printers::Destination> destination;
};

// Resolves name (a printer's name or an alias of it) among cfg's active
// printers. When the resolved name is not an active printer, fails (kind
// kUnknownPrinter) with "unknown printer", the name in double quotes (and the
// alias's target), and why:
//   unknown printer "x": not an active printer; set its type first
//     (a socket or SMB printer of that name exists),
//   unknown printer "bar": no such printer (did you mean "Bar"?)
//     (the hint when an active printer or an alias differs only in case).
// Nothing else fails.
base::Result<ResolvedPrinter> ResolvePrinter(const config::ConfigData& cfg,
                                             const std::string& name);

// The model a label printer's jobs are printed for: the text after the
// first '|' of info.Model ("Class|Model"; it may be empty or hold further
// bars). Fails with "missing model for label printer" or "invalid model
// format, expected Class|Model".
base::Result<std::string> LabelModel(const config::PrinterInfo& info);

// The queue a print job for name waits in (hub::JobQueue): the QueueKey of
// the printer's destination (receipt, a4), "label MODEL" for a label
// printer, "printer NAME" for anything else (an unknown name, whose job
// then fails on its own).
std::string PrinterQueueKey(const config::ConfigData& cfg, const std::string& name);
// The same for a printer already resolved (or not found) for name.
std::string PrinterQueueKey(const base::Result<ResolvedPrinter>& printer, const std::string& name);

}  // namespace commands

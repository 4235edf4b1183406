/*
 * Answers printer_status by choosing a route for the name and asking the one probe that fits it.
 * StatusCommand reads the settings afresh for each request, PrinterStatus sets name and route and
 * calls the probe, and ToJson shapes what the probe filled in. Label printers branch off before
 * StatusDestination is consulted. The probes are passed in as functions, so the routing can run
 * without any printer.
 */
#include "commands/status.h"

#include "commands/commands.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "commands/resolve_printer.h"
#include "printers/brotherql.h"
#include "printers/spooler_status.h"

namespace commands {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;
using hub::Outcome;

}  // namespace

printers::Destination StatusDestination(const config::ConfigData& cfg, const std::string& name) {
  auto printer = ResolvePrinter(cfg, name);
  // The failed result carries no resolved name, so the alias step is taken again here. With Loop
  // -> POS and no active printer POS, "POS" is what gets routed.
  if (!printer) return printers::RouteReceipt(&cfg, config::ResolvePrinterAlias(cfg, name));
  if (printer->destination) return *printer->destination;
  const std::string& queue = printer->info.Device.empty() ? printer->name : printer->info.Device;
  return {.kind = printers::Destination::Kind::Spooler, .name = queue, .queue = queue};
}

Value ToJson(const printers::PrinterStatus& s) {
  Object o{{"name", s.name},
           {"route", s.route},
           {"state", s.state},
           {"reasons", Array(s.reasons.begin(), s.reasons.end())}};
  if (!s.detail.empty()) o.emplace("detail", s.detail);
  // Tests whether the value is present, not whether it is true: accepting = false and jobs = 0 are
  // still written.
  if (s.accepting) o.emplace("accepting", *s.accepting);
  if (s.jobs) o.emplace("jobs", *s.jobs);
  return o;
}

StatusProbes StatusProbes::Default() {
  StatusProbes p;
  p.socket = [](const std::string& address, printers::PrinterStatus& st) {
    printers::ProbeSocketPrinter(address, st);
  };
  p.path = [](const std::string& path, printers::PrinterStatus& st) {
    printers::ProbeDevicePath(path, st);
  };
  p.smb = [](const config::SMBPrinterInfo& info, printers::PrinterStatus& st) {
    printers::ProbeSMB(info, st);
  };
  // The platform's spooler probe is fetched at each call, not when the set of probes is built.
  p.spooler = [](const std::string& queue, printers::PrinterStatus& st) {
    printers::ProbeSpoolerQueue(printers::PlatformSpoolerProbe(), queue, st);
  };
  p.label = [](const std::string& model, printers::PrinterStatus& st) {
    printers::ProbeLabelPrinter(model, st, printers::PlatformSpoolerProbe());
  };
  return p;
}

printers::PrinterStatus PrinterStatus(const config::ConfigData& cfg, const std::string& name,
                                      const StatusProbes& p) {
  using Kind = printers::Destination::Kind;
  printers::PrinterStatus st;
  st.name = name;
  // This must come before StatusDestination, which would give a label printer a spooler queue
  // taken from its Device or name.
  if (auto printer = ResolvePrinter(cfg, name); printer && printer->type == "label") {
    st.route = "label";
    // Without a usable model no probe runs: the state keeps its initial "unknown" and the detail
    // tells why.
    auto model = LabelModel(printer->info);
    if (model) p.label(*model, st);
    else st.detail = model.error().text();
    return st;
  }
  const printers::Destination dest = StatusDestination(cfg, name);
  st.route = std::string(printers::KindName(dest.kind));
  // Device and Path share a probe, yet the answer still tells them apart, because the route was
  // set from the kind above.
  switch (dest.kind) {
    case Kind::Socket: p.socket(dest.address, st); break;
    case Kind::Device:
    case Kind::Path: p.path(dest.path, st); break;
    case Kind::SMB: p.smb(dest.smb, st); break;
    case Kind::Spooler: p.spooler(dest.queue, st); break;
  }
  return st;
}

hub::CommandMeta StatusCommand(config::Store& store, StatusProbes probes) {
  hub::CommandMeta meta;
  meta.param_names = std::vector<std::string>{"name"};
  // The store is held by reference and must outlive the registered command; the probes are moved
  // in and belong to it.
  meta.run = [&store, p = std::move(probes)](const hub::Params& params, const std::string&) {
    const std::string name = ParamStr(params, "name");
    if (name.empty()) return Missing("missing required parameter: name");
    // An unreadable settings file knows no printer: the name is then
    // routed by itself.
    const config::ConfigData cfg = store.Read().value_or(config::ConfigData{});
    // A printer found offline or stopped is still a successful outcome, told by its state. The one
    // failure this command returns itself is the missing name.
    return Outcome::Ok(ToJson(PrinterStatus(cfg, name, p)));
  };
  return meta;
}

void RegisterStatus(hub::Hub& hub, config::Store& store) {
  hub.Register("printer_status", StatusCommand(store, StatusProbes::Default()));
}

}  // namespace commands

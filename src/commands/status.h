// The printer_status command: what a printer, chosen by name or alias as
// print chooses it, can tell about itself, asked along the route a job to
// it would take.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"
#include "hub/hub.h"
#include "printers/destination.h"
#include "printers/status.h"

namespace commands {

// The probes as the command calls them; each fills in a status whose name
// and route are already set.
struct StatusProbes {
  // A socket printer at "host:port".
  std::function<void(const std::string& address, printers::PrinterStatus&)> socket;
  // A device path or a file path.
  std::function<void(const std::string& path, printers::PrinterStatus&)> path;
  std::function<void(const config::SMBPrinterInfo&, printers::PrinterStatus&)> smb;
  // A spooler queue.
  std::function<void(const std::string& queue, printers::PrinterStatus&)> spooler;
  // A label printer of a model, along the road its labels take
  // (printers::ProbeLabelPrinter); it sets the route.
  std::function<void(const std::string& model, printers::PrinterStatus&)> label;

  static StatusProbes Default();
};

// Where a job for name would go, from one read of the settings: an active
// printer (ResolvePrinter: one step of alias resolution) by its record's
// destination; one of another type as the spooler queue of its Device or
// else its name; a name that is no active printer as escpos routes it
// (printers::RouteReceipt), after the same alias step. Label printers are
// not found by destination: PrinterStatus asks them along their own road.
printers::Destination StatusDestination(const config::ConfigData& cfg, const std::string& name);

// The status as the command answers it: "name", "route", "state",
// "reasons", then "detail" when there is one, and "accepting" and "jobs"
// when the spooler told them.
base::json::Value ToJson(const printers::PrinterStatus& s);

// The status of name, asked along StatusDestination; the status's name is
// name as given, its route the destination's kind ("path" for a file
// path). An active label printer is asked by its model (LabelModel) through
// the label probe, route "label"; one without a usable model is "unknown"
// with LabelModel's error as detail.
printers::PrinterStatus PrinterStatus(const config::ConfigData& cfg, const std::string& name,
                                      const StatusProbes& probes);

// The registry entry of printer_status (parameter name).
hub::CommandMeta StatusCommand(config::Store& store, StatusProbes probes);

void RegisterStatus(hub::Hub& hub, config::Store& store);

}  // namespace commands

// The printer_status command: what a printer, chosen by name or alias as
// print chooses it, can tell about itself, asked along the route a job to
// it would take.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"
#include "hub/hub.h"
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

  static StatusProbes Default();
};

// Where a job for a printer would go.
struct Destination {
  enum class Route { kSocket, kDevice, kSMB, kPath, kSpooler };
  Route route = Route::kSpooler;
  std::string target;          // address, path or queue
  config::SMBPrinterInfo smb;  // kSMB
};

// The destination of name in one settings read: one step of alias
// resolution, then the active printer's Device, else its own name. A
// receipt printer, and a name that is no active printer, is routed as a
// receipt is: socket printer (device path or TCP), SMB printer, absolute
// path, spooler queue. Any other printer is a spooler queue (a label
// printer's queue, when it has none, tells nothing: "unknown").
Destination resolveDestination(const config::ConfigData& cfg, const std::string& name);

// The status as the command answers it: "name", "route", "state",
// "reasons", then "detail" when there is one, and "accepting" and "jobs"
// when the spooler told them.
base::json::Value ToJson(const printers::PrinterStatus& s);

// The status of name, asked along its destination (resolveDestination);
// the status's name is name as given.
printers::PrinterStatus printerStatus(const config::ConfigData& cfg, const std::string& name,
                                      const StatusProbes& probes);

// The registry entry of printer_status (parameter name).
hub::CommandMeta statusCommand(config::Store& store, StatusProbes probes);

void registerStatus(hub::Hub& hub, config::Store& store);

}  // namespace commands

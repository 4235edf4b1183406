// What the workstation has: installed printers, scanners, the network
// configuration. Each query asks the system (Windows: the spooler and the
// device installation API; Linux: the CUPS server) or runs an outside
// program, and never fails: a query that cannot run gives an empty result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

// A list of names for the wire: nullopt is JSON null (the query ran and
// found nothing), an empty vector is [] (the query could not run).
using NameList = std::optional<std::vector<std::string>>;

// The installed printers (Windows: the spooler's local and connected
// printers, EnumeratePrinters; Linux: the CUPS server's queues).
NameList DiscoverPrinters();
// The scanner devices (Windows: the present imaging devices,
// EnumerateScanners; Linux: the devices that `scanimage -L` lists).
NameList DiscoverScanners();
// The network configuration report as printed (Windows: ipconfig /all;
// Linux: ip -details address show); empty when the program cannot run.
std::string IpInfo();

// Names as every discovery answers them: spaces, tabs and carriage returns
// trimmed, empty pieces and "Name" (the column header of the name lists
// that discovery once read from wmic, whose answers these keep) dropped,
// the rest in order. nullopt when nothing remains.
NameList CleanNames(const std::vector<std::string_view>& pieces);

// The device names in `scanimage -L` output ("device `test:0' is a ...").
// nullopt when there are none.
NameList ParseScanimageList(const std::string& output);

}  // namespace commands

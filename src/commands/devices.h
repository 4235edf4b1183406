// What the workstation has: installed printers, scanners, the network
// configuration. Each query runs an outside program (or, on Linux, asks the
// CUPS server) and never fails: a query that cannot run gives an empty
// result.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace commands {

// A list of names for the wire: nullopt is JSON null (the query ran and
// found nothing), an empty vector is [] (the query could not run).
using NameList = std::optional<std::vector<std::string>>;

// The installed printers (Windows: wmic printer get Name; Linux: the CUPS
// server's queues).
NameList DiscoverPrinters();
// The scanner devices (Windows: wmic over Win32_PnPEntity; Linux: the
// devices that `scanimage -L` lists).
NameList DiscoverScanners();
// The network configuration report as printed (Windows: ipconfig /all;
// Linux: ip -details address show); empty when the program cannot run.
std::string IpInfo();

// The names in a program's output: split at line feeds, trim spaces, tabs
// and carriage returns, drop empty pieces and the "Name" column header.
// nullopt when nothing remains.
NameList ParseNameList(const std::string& output);

// The device names in `scanimage -L` output ("device `test:0' is a ...").
// nullopt when there are none.
NameList ParseScanimageList(const std::string& output);

}  // namespace commands

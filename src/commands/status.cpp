#include "commands/status.h"

#include "commands/commands.h"
#include "commands/params.h"
#include "printers/escpos.h"
#include "printers/spooler_status.h"

namespace commands {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;
using hub::Outcome;

const char* RouteName(Destination::Route r) {
  switch (r) {
    case Destination::Route::kSocket: return "socket";
    case Destination::Route::kDevice: return "device";
    case Destination::Route::kSMB: return "smb";
    case Destination::Route::kPath: return "path";
    case Destination::Route::kSpooler: break;
  }
  return "spooler";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Destination resolveDestination(const config::ConfigData& cfg, const std::string& name) {
  const std::string resolved = config::ResolvePrinterAlias(cfg, name);
  std::string target = resolved;
  if (auto it = cfg.ActivePrinters.find(resolved); it != cfg.ActivePrinters.end()) {
    if (!it->second.Device.empty()) target = it->second.Device;
    if (Lower(it->second.Type) != "receipt") return {Destination::Route::kSpooler, target, {}};
  }
  if (auto it = cfg.SocketPrinters.find(target); it != cfg.SocketPrinters.end()) {
    const config::SocketPrinterInfo& sp = it->second;
    if (!sp.Dev.empty()) return {Destination::Route::kDevice, sp.Dev, {}};
    return {Destination::Route::kSocket, sp.IP + ":" + std::to_string(sp.Port), {}};
  }
  if (auto it = cfg.SMBPrinters.find(target); it != cfg.SMBPrinters.end()) {
    return {Destination::Route::kSMB, target, it->second};
  }
  if (!target.empty() && printers::isAbsoluteWindowsPath(target)) {
    return {Destination::Route::kPath, target, {}};
  }
  return {Destination::Route::kSpooler, target, {}};
}

Value ToJson(const printers::PrinterStatus& s) {
  Object o{{"name", s.name}, {"route", s.route}, {"state", s.state},
           {"reasons", Array(s.reasons.begin(), s.reasons.end())}};
  if (!s.detail.empty()) o.emplace("detail", s.detail);
  if (s.accepting) o.emplace("accepting", *s.accepting);
  if (s.jobs) o.emplace("jobs", *s.jobs);
  return o;
}

StatusProbes StatusProbes::Default() {
  StatusProbes p;
  p.socket = [](const std::string& address, printers::PrinterStatus& st) {
    printers::probeSocketPrinter(address, st);
  };
  p.path = [](const std::string& path, printers::PrinterStatus& st) {
    printers::probeDevicePath(path, st);
  };
  p.smb = [](const config::SMBPrinterInfo& info, printers::PrinterStatus& st) {
    printers::probeSMB(info, st);
  };
  p.spooler = [](const std::string& queue, printers::PrinterStatus& st) {
    printers::probeSpoolerQueue(printers::PlatformSpoolerProbe(), queue, st);
  };
  return p;
}

printers::PrinterStatus printerStatus(const config::ConfigData& cfg, const std::string& name,
                                      const StatusProbes& p) {
  const Destination dest = resolveDestination(cfg, name);
  printers::PrinterStatus st;
  st.name = name;
  st.route = RouteName(dest.route);
  switch (dest.route) {
    case Destination::Route::kSocket: p.socket(dest.target, st); break;
    case Destination::Route::kDevice:
    case Destination::Route::kPath: p.path(dest.target, st); break;
    case Destination::Route::kSMB: p.smb(dest.smb, st); break;
    case Destination::Route::kSpooler: p.spooler(dest.target, st); break;
  }
  return st;
}

hub::CommandMeta statusCommand(config::Store& store, StatusProbes probes) {
  hub::CommandMeta meta;
  meta.Params = std::vector<std::string>{"name"};
  meta.Fn = [&store, p = std::move(probes)](const hub::Params& params, const std::string&) {
    const std::string name = paramStr(params, "name");
    if (name.empty()) return Outcome::Fail("missing required parameter: name");
    // An unreadable settings file knows no printer: the name is then
    // routed by itself.
    const config::ConfigData cfg = store.Read().value_or(config::ConfigData{});
    return Outcome::Ok(ToJson(printerStatus(cfg, name, p)));
  };
  return meta;
}

void registerStatus(hub::Hub& hub, config::Store& store) {
  hub.Register("printer_status", statusCommand(store, StatusProbes::Default()));
}

}  // namespace commands

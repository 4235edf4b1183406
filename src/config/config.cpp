// The settings as the hub changes them: credentials, broker settings,
// origins, printers and aliases, each one Store::Change; the alias lookup,
// and the process's default store.
#include "config/config.h"

#include "base/files.h"

namespace config {
namespace fs = std::filesystem;

Status Store::SetCredentials(const std::string& slug, const std::string& hubID,
                             const std::string& token) {
  // Change may run this more than once, each time on a fresh configuration. It only assigns the
  // arguments, so a repeat gives the same result; the other changes here keep to that too.
  return Change([&](ConfigData& c) {
    c.CompanySlug = slug;
    c.HubID = hubID;
    c.HubToken = token;
  });
}

Status Store::SetAllowedOrigins(const std::vector<std::string>& origins) {
  return Change([&](ConfigData& c) { c.AllowedOrigins = origins; });
}

Status Store::SetBrokerSettings(const std::string& url, const std::string& user,
                                const std::optional<std::string>& password) {
  return Change([&](ConfigData& c) {
    c.BrokerURL = url;
    c.BrokerUser = user;
    // nullopt keeps the stored password, while a password that is set but empty overwrites it with
    // "".
    if (password) c.BrokerPassword = *password;
  });
}

// pick copies the map out of the store's reading, so the caller owns the result and later changes
// do not reach it.
std::optional<ActivePrinterMap> Store::GetActivePrinters() const {
  return pick(&ConfigData::ActivePrinters);
}
std::optional<SocketPrinterMap> Store::GetSocketPrinters() const {
  return pick(&ConfigData::SocketPrinters);
}
std::optional<SMBPrinterMap> Store::GetSMBPrinters() const {
  return pick(&ConfigData::SMBPrinters);
}
std::optional<AliasMap> Store::GetPrinterAliases() const {
  return pick(&ConfigData::PrinterAliases);
}

// The target is not looked up again: with Loop -> POS and POS -> Front, "Loop" gives "POS". Nor is
// it checked to be a printer.
std::string ResolvePrinterAlias(const ConfigData& cfg, const std::string& name) {
  auto it = cfg.PrinterAliases.find(name);
  return it != cfg.PrinterAliases.end() ? it->second : name;
}

std::string Store::ResolvePrinterAlias(const std::string& name) const {
  auto r = load();
  // The config:: prefix is needed, as the plain name would find this member and not the free
  // function. When the file cannot be read the name comes back unchanged.
  return r ? config::ResolvePrinterAlias((*r)->decoded->cfg, name) : name;
}

Status Store::SetPrinterType(const std::string& name, const std::string& ptype,
                             const std::optional<std::string>& model,
                             const std::optional<std::string>& device) {
  return Change([&](ConfigData& c) {
    // operator[] adds a record with default values when the name is new, so setting a type also
    // makes a printer active. An existing record keeps its profile, and its Model and Device
    // unless they are given.
    PrinterInfo& p = c.ActivePrinters[name];
    p.Type = ptype;
    if (model) p.Model = *model;
    if (device) p.Device = *device;
  });
}

// Builds the new map beside the old one, because the old records are still being copied from.
// Given {A, B} and a selection of {B, C}, B keeps its record, C starts with defaults, and A's
// model, device and profile are gone.
void SelectActivePrinters(ConfigData& c, const std::map<std::string, std::string>& selection) {
  ActivePrinterMap next;
  for (const auto& [name, type] : selection) {
    PrinterInfo p;
    if (auto it = c.ActivePrinters.find(name); it != c.ActivePrinters.end()) p = it->second;
    p.Type = type;
    next.emplace(name, std::move(p));
  }
  c.ActivePrinters = std::move(next);
}

Status Store::UpdateActivePrinters(const std::map<std::string, std::string>& selection) {
  return Change([&](ConfigData& c) { SelectActivePrinters(c, selection); });
}

Status Store::AddSocketPrinter(const std::string& name, const std::string& ip, std::int64_t port,
                               const std::string& dev) {
  return Change([&](ConfigData& c) {
    // A record holds either an address or a device, not both: with a non-empty dev, ip and port
    // are dropped. An earlier entry of that name is replaced whole.
    c.SocketPrinters[name] = dev.empty() ? SocketPrinterInfo{ip, port, ""}
                                         : SocketPrinterInfo{"", 0, dev};
  });
}

Status Store::RemoveSocketPrinter(const std::string& name) {
  // Erasing a name that is not there does nothing. An active printer or alias of the same name
  // stays.
  return Change([&](ConfigData& c) { c.SocketPrinters.erase(name); });
}

Status Store::AddSMBPrinter(const std::string& name, const std::string& server,
                            const std::string& share, const std::string& user,
                            const std::string& password) {
  return Change([&](ConfigData& c) {
    // Replaces the whole entry, password included: an empty password here does not keep the stored
    // one.
    c.SMBPrinters[name] = SMBPrinterInfo{server, share, user, password};
  });
}

Status Store::RemoveSMBPrinter(const std::string& name) {
  return Change([&](ConfigData& c) { c.SMBPrinters.erase(name); });
}

Status Store::SetPrinterAlias(const std::string& alias, const std::string& printerName) {
  // Neither name is checked against the known printers, and an existing alias is pointed at the
  // new target.
  return Change([&](ConfigData& c) { c.PrinterAliases[alias] = printerName; });
}

Status Store::RemovePrinterAlias(const std::string& alias) {
  return Change([&](ConfigData& c) { c.PrinterAliases.erase(alias); });
}

fs::path DefaultPath() {
  // Worked out once, on the first call, and safely so when threads race for it; a home directory
  // that changes later is not noticed.
  static const fs::path path = [] {
    std::string home = base::files::HomeDir();
    return home.empty() ? fs::path(".zanto_config.json")
                        : base::files::PathFromUtf8(home) / ".zanto_config.json";
  }();
  return path;
}

Store& Default() {
  // Every caller shares this one object, which matters because the lock that puts changes in order
  // belongs to a Store and not to the file.
  static Store store(DefaultPath());
  return store;
}

}  // namespace config

#include "commands/commands.h"

#include <cctype>
#include <chrono>

#include "base/clock.h"
#include "commands/devices.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "commands/profile.h"
#include "commands/resolve_printer.h"
#include "commands/status.h"

namespace commands {
using base::json::Array;
using base::json::Object;
using base::json::Value;
using hub::Outcome;
using hub::Params;

void RegisterAll(hub::Hub& hub) { RegisterAll(hub, config::Default()); }

void RegisterAll(hub::Hub& hub, config::Store& store) {
  RegisterInfo(hub, store);
  RegisterPrinterMgmt(hub, store);
  RegisterProfile(hub, store);
  RegisterPrint(hub, store);
  RegisterStatus(hub, store);
  RegisterEscpos(hub, store);
  RegisterJobs(hub, store);
  RegisterScan(hub);
}

namespace {

using Handler = std::function<Outcome(const Params&)>;

using hub::Lane;

// Registers a command that takes no parameters and ignores the payload, to
// run in lane (the main pool unless told).
void Simple(hub::Hub& hub, const std::string& name, Lane lane, std::function<Value()> fn) {
  hub.Register(name, {std::nullopt,
                      [fn = std::move(fn)](const Params&, const std::string&) {
                        return Outcome::Ok(fn());
                      },
                      {},
                      lane});
}
void Simple(hub::Hub& hub, const std::string& name, std::function<Value()> fn) {
  Simple(hub, name, Lane::kMain, std::move(fn));
}

// Registers a command with declared parameters that ignores the payload, to
// run in lane.
void WithParams(hub::Hub& hub, const std::string& name, Lane lane,
                std::vector<std::string> declared, Handler fn) {
  hub.Register(name, {std::move(declared),
                      [fn = std::move(fn)](const Params& p, const std::string&) { return fn(p); },
                      {},
                      lane});
}

Value ToJson(const NameList& names) {
  if (!names) return nullptr;
  Array a;
  for (const auto& n : *names) a.emplace_back(n);
  return a;
}

// A stored map as the list commands answer it: null when the file cannot
// be read.
template <typename Map, typename F>
Value MapToJson(const std::optional<Map>& m, F&& record) {
  if (!m) return nullptr;
  Object o;
  for (const auto& [name, rec] : *m) o.emplace(name, record(rec));
  return o;
}

// What list_smb_printers shows in place of a stored password. A caller that
// lists the printers and sends one back unchanged sends this text; taken as
// the password it would replace the real one and break every later job.
constexpr std::string_view kMaskedPassword = "***";

// Stores an SMB printer whose password arrived as the mask: an existing
// printer keeps its stored password, a new one is refused, as there is no
// password to keep. The check and the change both happen under the store's
// exclusive lock.
Outcome AddSMBPrinterKeepingPassword(config::Store& store, const std::string& name,
                                     const std::string& server, const std::string& share,
                                     const std::string& user) {
  bool stored = false;
  auto keep = [&](config::ConfigData& c) {
    auto it = c.SMBPrinters.find(name);
    if (it == c.SMBPrinters.end()) return;
    stored = true;
    it->second = config::SMBPrinterInfo{server, share, user, it->second.Password};
  };
  // A first look without the lock spares the file a rewrite when the
  // printer is plainly new; the change looks again under the lock.
  auto cfg = store.Read();
  if (!cfg) return Changed(base::Fail(cfg.error()));
  base::Status st = cfg->SMBPrinters.contains(name) ? store.Change(keep) : base::Ok();
  if (st && !stored) {
    return Outcome::Fail(
        "password \"***\" keeps the stored password, but there is no SMB "
        "printer \"" +
        name + "\" yet: send the real password");
  }
  return Changed(st);
}

std::optional<std::string> NonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Checked at the door, so that the fault shows when the printer is set up
// and not with its first job.
std::optional<base::Error> CheckPrinterType(const config::Store& store, const std::string& name,
                                            const std::string& ptype,
                                            const std::optional<std::string>& model) {
  std::string type = ptype;
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type != "a4" && type != "label" && type != "receipt") {
    return base::Error("unsupported printer type: " + ptype +
                       " (accepted: a4, label, receipt, in any letter case)");
  }
  if (type != "label") return std::nullopt;
  config::PrinterInfo info;
  if (model) {
    info.Model = *model;
  } else if (auto cfg = store.Read()) {
    if (auto it = cfg->ActivePrinters.find(name); it != cfg->ActivePrinters.end())
      info = it->second;
  }
  auto checked = LabelModel(info);
  if (checked) return std::nullopt;
  return base::Error(checked.error().text() + " (model: Class|Model, for example Brother|QL-800)");
}

// ping, stats and list_commands read only the hub's memory: the server
// answers them on its loop. whodis reads the settings file: the quick pool.
void RegisterInfo(hub::Hub& hub, config::Store& store) {
  Simple(hub, "ping", Lane::kLoop,
         [] { return base::RFC3339(std::chrono::system_clock::now()) + " - pong"; });
  Simple(hub, "whodis", Lane::kQuick, [&store] { return store.GetHubID(); });
  Simple(hub, "stats", Lane::kLoop, [&hub] { return hub.GetStats().ToJson(); });
  Simple(hub, "list_commands", Lane::kLoop, [&hub] {
    Object o;
    for (const auto& [name, params] : hub.ListCommands()) {
      if (!params) {
        o.emplace(name, nullptr);
        continue;
      }
      Array a(params->begin(), params->end());
      o.emplace(name, std::move(a));
    }
    return o;
  });
  Simple(hub, "ip_info", [] { return IpInfo(); });
  Simple(hub, "ip_stats", [] { return IpInfo(); });
  Simple(hub, "devices", [] { return ToJson(DiscoverPrinters()); });
  Simple(hub, "devices_info", [] {
    Value printers = ToJson(DiscoverPrinters());
    Value scanners = ToJson(DiscoverScanners());
    return Object{{"printers", std::move(printers)}, {"scanners", std::move(scanners)}};
  });
  Simple(hub, "scanners", [] { return ToJson(DiscoverScanners()); });
  // A receipt printer shows its whole profile, stored or default, under
  // "profile" in place of the stored fields.
  Simple(hub, "printers", [&store] {
    return MapToJson(store.GetActivePrinters(), [](const config::PrinterInfo& p) {
      config::PrinterInfo plain;
      plain.Type = p.Type;
      plain.Model = p.Model;
      plain.Device = p.Device;
      base::json::Record r = config::ToJson(plain).as_record();
      if (IsReceipt(p)) r.emplace_back("profile", ProfileJson(ProfileOf(p)));
      return Value(std::move(r));
    });
  });
}

// Every printer management command reads or changes only the settings
// file: the quick pool.
void RegisterPrinterMgmt(hub::Hub& hub, config::Store& store) {
  Simple(hub, "list_socket_printers", Lane::kQuick, [&store] {
    return MapToJson(store.GetSocketPrinters(),
                     [](const config::SocketPrinterInfo& p) { return config::ToJson(p); });
  });
  WithParams(hub, "add_socket_printer", Lane::kQuick, {"name", "ip", "port", "dev"},
             [&store](const Params& p) {
               std::string name = ParamStr(p, "name");
               if (name.empty()) return Missing("missing required parameter: name");
               if (std::string dev = ParamStr(p, "dev"); !dev.empty())
                 return Changed(store.AddSocketPrinter(name, "", 0, dev));
               std::string ip = ParamStr(p, "ip");
               auto port = ParamInt(p, "port");
               if (ip.empty() || !port) return Missing("missing required ip/port");
               return Changed(store.AddSocketPrinter(name, ip, *port, ""));
             });
  WithParams(hub, "remove_socket_printer", Lane::kQuick, {"name"}, [&store](const Params& p) {
    std::string name = ParamStr(p, "name");
    if (name.empty()) return Missing("missing required parameter: name");
    return Changed(store.RemoveSocketPrinter(name));
  });
  // The stored passwords are for printing only: the answer shows that one
  // is set, never what it is.
  Simple(hub, "list_smb_printers", Lane::kQuick, [&store] {
    return MapToJson(store.GetSMBPrinters(), [](config::SMBPrinterInfo p) {
      if (!p.Password.empty()) p.Password = kMaskedPassword;
      return config::ToJson(p);
    });
  });
  WithParams(hub, "add_smb_printer", Lane::kQuick, {"name", "server", "share", "user", "password"},
             [&store](const Params& p) {
               std::string name = ParamStr(p, "name"), server = ParamStr(p, "server"),
                           share = ParamStr(p, "share");
               if (name.empty() || server.empty() || share.empty())
                 return Missing("missing required parameter: name, server, or share");
               std::string user = ParamStr(p, "user"), password = ParamStr(p, "password");
               if (password == kMaskedPassword)
                 return AddSMBPrinterKeepingPassword(store, name, server, share, user);
               return Changed(store.AddSMBPrinter(name, server, share, user, password));
             });
  WithParams(hub, "remove_smb_printer", Lane::kQuick, {"name"}, [&store](const Params& p) {
    std::string name = ParamStr(p, "name");
    if (name.empty()) return Missing("missing required parameter: name");
    return Changed(store.RemoveSMBPrinter(name));
  });
  WithParams(hub, "set_printer_type", Lane::kQuick, {"name", "ptype", "model", "device"},
             [&store](const Params& p) {
               std::string name = ParamStr(p, "name"), ptype = ParamStr(p, "ptype");
               if (name.empty() || ptype.empty())
                 return Missing("missing required parameter: name or ptype");
               const auto model = NonEmpty(ParamStr(p, "model"));
               if (auto refused = CheckPrinterType(store, name, ptype, model))
                 return Outcome::Fail(std::move(*refused));
               return Changed(
                   store.SetPrinterType(name, ptype, model, NonEmpty(ParamStr(p, "device"))));
             });
  Simple(hub, "list_printer_aliases", Lane::kQuick, [&store] {
    return MapToJson(store.GetPrinterAliases(), [](const std::string& t) { return Value(t); });
  });
  WithParams(hub, "set_printer_alias", Lane::kQuick, {"alias", "printer"},
             [&store](const Params& p) {
               std::string alias = ParamStr(p, "alias"), printer = ParamStr(p, "printer");
               if (alias.empty() || printer.empty())
                 return Missing("missing required parameter: alias and printer");
               return Changed(store.SetPrinterAlias(alias, printer));
             });
  WithParams(hub, "remove_printer_alias", Lane::kQuick, {"alias"}, [&store](const Params& p) {
    std::string alias = ParamStr(p, "alias");
    if (alias.empty()) return Missing("missing required parameter: alias");
    return Changed(store.RemovePrinterAlias(alias));
  });
}

}  // namespace commands

#include "commands/commands.h"

#include <cctype>
#include <chrono>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "commands/devices.h"
#include "commands/jobs.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "commands/profile.h"
#include "commands/resolve_printer.h"
#include "commands/status.h"
#include "hub/version.h"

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
  hub.SetInputCheck(CheckTextParams);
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
    return Invalid(
        "password \"***\" keeps the stored password, but there is no SMB "
        "printer \"" +
        name + "\" yet: send the real password");
  }
  return Changed(st);
}

// Whether name is a printer of the settings: an active, socket or SMB
// printer.
bool IsPrinter(const config::ConfigData& c, const std::string& name) {
  return c.ActivePrinters.contains(name) || c.SocketPrinters.contains(name) ||
         c.SMBPrinters.contains(name);
}

}  // namespace

// Checked at the door, so that the fault shows when the printer is set up
// and not with its first job.
std::optional<base::Error> CheckPrinterType(const config::Store& store, const std::string& name,
                                            const std::string& ptype,
                                            const std::optional<std::string>& model) {
  // A printer named like an alias could not be printed on by its name.
  const auto cfg = store.Read();
  if (cfg && !IsPrinter(*cfg, name)) {
    if (auto it = cfg->PrinterAliases.find(name); it != cfg->PrinterAliases.end()) {
      return base::Error("printer name " + base::log::Quote(name) + " is an alias (of " +
                             base::log::Quote(it->second) + "): remove the alias first",
                         base::ErrorKind::kInvalidParameter);
    }
  }
  std::string type = ptype;
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type != "a4" && type != "label" && type != "receipt") {
    return base::Error("unsupported printer type: " + ptype +
                           " (accepted: a4, label, receipt, in any letter case)",
                       base::ErrorKind::kInvalidParameter);
  }
  if (type != "label") return std::nullopt;
  config::PrinterInfo info;
  if (model) {
    info.Model = *model;
  } else if (cfg) {
    if (auto it = cfg->ActivePrinters.find(name); it != cfg->ActivePrinters.end())
      info = it->second;
  }
  auto checked = LabelModel(info);
  if (checked) return std::nullopt;
  return base::Error(checked.error().text() + " (model: Class|Model, for example Brother|QL-800)",
                     base::ErrorKind::kInvalidParameter);
}

namespace {

// When this process started, near enough: static objects are made before
// main runs.
const std::chrono::steady_clock::time_point kStarted = std::chrono::steady_clock::now();

// What hub_info answers: the build, the identity, how long the hub has
// run, the fleet connection and the job journal.
Value HubInfo(hub::Hub& hub, config::Store& store) {
  const auto up =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kStarted);
  const jobs::Journal& j = JournalFor(store);
  const jobs::Stats journal = j.stats();
  Object journal_info{{"jobs", Value(static_cast<std::int64_t>(journal.jobs))},
                      {"bytes", Value(static_cast<std::int64_t>(journal.file_bytes))},
                      {"writable", Value(journal.writable)}};
  // Why keyed prints are refused meanwhile.
  if (auto error = j.WriteError()) journal_info.emplace("error", Value(*error));
  return Object{{"version", Value(std::string(hub::Version()))},
                {"platform", Value(std::string(hub::Platform()))},
                {"company_slug", Value(store.GetCompanySlug())},
                {"hub_id", Value(store.GetHubID())},
                {"uptime_seconds", Value(static_cast<std::int64_t>(up.count()))},
                {"broker", hub.BrokerState()},
                {"journal", Value(std::move(journal_info))}};
}

// Why alias must not name printer in c. print resolves an alias before it
// looks for a printer, so an alias named like a printer would hide that
// printer; and an alias is resolved one step, so it must name a printer
// itself.
std::optional<base::Error> CheckAlias(const config::ConfigData& c, const std::string& alias,
                                      const std::string& printer) {
  using base::log::Quote;
  if (IsPrinter(c, alias))
    return base::Error("alias " + Quote(alias) + " is the name of a printer: choose another alias",
                       base::ErrorKind::kInvalidParameter);
  if (IsPrinter(c, printer)) return std::nullopt;
  if (auto it = c.PrinterAliases.find(printer); it != c.PrinterAliases.end()) {
    return base::Error("printer " + Quote(printer) + " is an alias (of " + Quote(it->second) +
                           "): name the printer itself",
                       base::ErrorKind::kInvalidParameter);
  }
  return base::Error("unknown printer " + Quote(printer) +
                         ": an alias names a printer of the settings (active, socket or SMB)",
                     base::ErrorKind::kUnknownPrinter);
}

// Whether s is an IPv4 address in dotted-decimal form: four numbers 0 to
// 255 without leading zeros.
bool IsIPv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    std::size_t n = 0;
    while (n < s.size() && n < 4 && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0') || std::stoi(std::string(s.substr(0, n))) > 255)
      return false;
    s.remove_prefix(n);
    if (part < 3) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
  }
  return s.empty();
}

// Whether s is an IPv6 address in text form (RFC 4291: eight groups of 1
// to 4 hex digits, one "::" for a run of zero groups, the last two groups
// possibly as an IPv4 address), with an optional zone ("%eth0"). Written
// out rather than left to the system: Windows' parser also takes a port or
// brackets ("[::1]:9100").
bool IsIPv6(std::string_view s) {
  if (const std::size_t zone = s.find('%'); zone != std::string_view::npos) {
    const std::string_view z = s.substr(zone + 1);
    if (z.empty()) return false;
    for (const char c : z)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
        return false;
    s = s.substr(0, zone);
  }
  const std::size_t gap = s.find("::");
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos)
    return false;
  // Counts the groups of one side of the gap; false when one is malformed.
  const auto groups = [](std::string_view side, bool last, int& count) {
    if (side.empty()) return true;
    for (;;) {
      const std::size_t colon = side.find(':');
      const std::string_view g = side.substr(0, colon);
      if (colon == std::string_view::npos && last && g.find('.') != std::string_view::npos) {
        if (!IsIPv4(g)) return false;
        count += 2;
        return true;
      }
      if (g.empty() || g.size() > 4) return false;
      for (const char c : g)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      ++count;
      if (colon == std::string_view::npos) return true;
      side.remove_prefix(colon + 1);
    }
  };
  int count = 0;
  if (gap == std::string_view::npos) return groups(s, true, count) && count == 8;
  return groups(s.substr(0, gap), false, count) && groups(s.substr(gap + 2), true, count) &&
         count < 8;
}

// Whether host is what a socket printer's ip may hold: an IPv4 or IPv6
// address, or a host name (letters, digits and hyphens in labels of 1 to
// 63 characters, none starting or ending with a hyphen, 253 characters in
// all, a final dot allowed, the last label not all digits, which would
// make it a malformed address rather than a name).
bool IsHostOrIP(const std::string& host) {
  if (IsIPv4(host) || IsIPv6(host)) return true;
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  bool all_digits = false;
  for (std::string_view rest = name; !rest.empty();) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    all_digits = true;
    for (const char ch : label) {
      const auto u = static_cast<unsigned char>(ch);
      if (!std::isalnum(u) && ch != '-') return false;
      all_digits = all_digits && std::isdigit(u);
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    if (rest.empty()) return false;  // "a..b" or a second final dot
  }
  return !all_digits;
}

// Why add_socket_printer must not store ip and port.
std::optional<base::Error> CheckSocketAddress(const std::string& ip, std::int64_t port) {
  if (port < 1 || port > 65535)
    return base::Error("invalid port " + std::to_string(port) + ": expected 1 to 65535",
                       base::ErrorKind::kInvalidParameter);
  if (!IsHostOrIP(ip)) {
    return base::Error("invalid ip " + base::log::Quote(ip) +
                           ": expected a host name or an IP address",
                       base::ErrorKind::kInvalidParameter);
  }
  return std::nullopt;
}

// A parameter's value as an error names it: a text quoted, anything else
// as its JSON.
std::string ShownValue(const base::json::Value& v) {
  return v.is_string() ? base::log::Quote(v.as_string()) : base::json::Encode(v);
}

std::optional<std::string> NonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// ping, stats and list_commands read only the hub's memory: the server
// answers them on its loop. whodis reads the settings file: the quick pool.
void RegisterInfo(hub::Hub& hub, config::Store& store) {
  Simple(hub, "ping", Lane::kLoop,
         [] { return base::RFC3339(std::chrono::system_clock::now()) + " - pong"; });
  Simple(hub, "whodis", Lane::kQuick, [&store] { return store.GetHubID(); });
  Simple(hub, "hub_info", Lane::kQuick, [&hub, &store] { return HubInfo(hub, store); });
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
               // A port given as something other than a whole number is named,
               // not taken for a missing one.
               if (auto given = p.find("port");
                   !port && given != p.end() && !given->second.is_null())
                 return Outcome::Fail(base::Error("invalid port " + ShownValue(given->second) +
                                                      ": expected 1 to 65535",
                                                  base::ErrorKind::kInvalidParameter));
               if (ip.empty() || !port) return Missing("missing required ip/port");
               if (auto refused = CheckSocketAddress(ip, *port))
                 return Outcome::Fail(std::move(*refused));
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
               // Checked under the change's hold, against the settings it
               // changes.
               std::optional<base::Error> refused;
               base::Status st = store.ChangeIf([&](config::ConfigData& c) -> base::Status {
                 refused = CheckAlias(c, alias, printer);
                 if (refused) return base::Fail(*refused);
                 c.PrinterAliases[alias] = printer;
                 return base::Ok();
               });
               if (refused) return Outcome::Fail(std::move(*refused));
               return Changed(st);
             });
  WithParams(hub, "remove_printer_alias", Lane::kQuick, {"alias"}, [&store](const Params& p) {
    std::string alias = ParamStr(p, "alias");
    if (alias.empty()) return Missing("missing required parameter: alias");
    return Changed(store.RemovePrinterAlias(alias));
  });
}

}  // namespace commands

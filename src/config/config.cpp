#include "config/config.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"

namespace config {
namespace fs = std::filesystem;
using base::json::Object;
using base::json::Record;
using base::json::Value;
using Doc = nlohmann::ordered_json;

namespace {

void PutString(Record& r, const char* key, const std::string& v, bool always = false) {
  if (always || !v.empty()) r.emplace_back(key, v);
}

template <typename Map>
void PutMap(Record& r, const char* key, const Map& m) {
  if (m.empty()) return;
  Object o;
  for (const auto& [name, rec] : m) {
    if constexpr (std::is_same_v<typename Map::mapped_type, std::string>) {
      o.emplace(name, rec);
    } else {
      o.emplace(name, ToJson(rec));
    }
  }
  r.emplace_back(key, std::move(o));
}

bool KeyIs(const std::string& key, std::string_view want) {
  return std::equal(key.begin(), key.end(), want.begin(), want.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

// Decoding: every reader returns false on a value of the wrong type. JSON
// null leaves the field as it is.
bool ReadString(const Doc& d, std::string& out) {
  if (d.is_null()) return true;
  if (!d.is_string()) return false;
  out = d.get<std::string>();
  return true;
}

bool ReadInt(const Doc& d, std::int64_t& out) {
  if (d.is_null()) return true;
  if (d.is_number_integer() && !d.is_number_unsigned()) {
    out = d.get<std::int64_t>();
    return true;
  }
  if (d.is_number_unsigned()) {
    auto u = d.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;  // a fraction, an exponent, or not a number
}

// Calls field(key, value) for each member; field returns false on a wrong
// type. Keys that no field claims are ignored by the callee.
template <typename F>
bool ReadObject(const Doc& d, F&& field) {
  if (d.is_null()) return true;
  if (!d.is_object()) return false;
  for (const auto& [k, v] : d.items()) {
    if (!field(k, v)) return false;
  }
  return true;
}

bool ReadRecord(const Doc& d, PrinterInfo& p) {
  return ReadObject(d, [&](const std::string& k, const Doc& v) {
    if (KeyIs(k, "type")) return ReadString(v, p.Type);
    if (KeyIs(k, "model")) return ReadString(v, p.Model);
    if (KeyIs(k, "device")) return ReadString(v, p.Device);
    return true;
  });
}

bool ReadRecord(const Doc& d, SocketPrinterInfo& p) {
  return ReadObject(d, [&](const std::string& k, const Doc& v) {
    if (KeyIs(k, "ip")) return ReadString(v, p.IP);
    if (KeyIs(k, "port")) return ReadInt(v, p.Port);
    if (KeyIs(k, "dev")) return ReadString(v, p.Dev);
    return true;
  });
}

bool ReadRecord(const Doc& d, SMBPrinterInfo& p) {
  return ReadObject(d, [&](const std::string& k, const Doc& v) {
    if (KeyIs(k, "server")) return ReadString(v, p.Server);
    if (KeyIs(k, "share")) return ReadString(v, p.Share);
    if (KeyIs(k, "user")) return ReadString(v, p.User);
    if (KeyIs(k, "password")) return ReadString(v, p.Password);
    return true;
  });
}

bool ReadRecord(const Doc& d, std::string& s) { return ReadString(d, s); }

template <typename Map>
bool ReadMap(const Doc& d, Map& out) {
  if (d.is_null()) {
    out.clear();
    return true;
  }
  return ReadObject(d, [&](const std::string& k, const Doc& v) {
    typename Map::mapped_type rec{};
    if (!ReadRecord(v, rec)) return false;
    out[k] = std::move(rec);
    return true;
  });
}

std::string TimeStamp() {
  std::tm tm = base::LocalTime(std::chrono::system_clock::now());
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Value ToJson(const PrinterInfo& p) {
  Record r;
  PutString(r, "type", p.Type);
  PutString(r, "model", p.Model);
  PutString(r, "device", p.Device);
  return r;
}

Value ToJson(const SocketPrinterInfo& p) {
  Record r;
  PutString(r, "ip", p.IP);
  if (p.Port != 0) r.emplace_back("port", p.Port);
  PutString(r, "dev", p.Dev);
  return r;
}

Value ToJson(const SMBPrinterInfo& p) {
  Record r;
  PutString(r, "server", p.Server, true);
  PutString(r, "share", p.Share, true);
  PutString(r, "user", p.User);
  PutString(r, "password", p.Password);
  return r;
}

Value ToJson(const ConfigData& c) {
  Record r;
  PutString(r, "company_slug", c.CompanySlug);
  PutString(r, "hub_id", c.HubID);
  PutString(r, "hub_token", c.HubToken);
  PutMap(r, "active_printers", c.ActivePrinters);
  PutMap(r, "socket_printers", c.SocketPrinters);
  PutMap(r, "smb_printers", c.SMBPrinters);
  PutMap(r, "printer_aliases", c.PrinterAliases);
  return r;
}

std::string Encode(const ConfigData& c) { return base::json::Encode(ToJson(c)); }

Result<ConfigData> Decode(std::string_view text) {
  Doc d;
  try {
    d = Doc::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return base::Fail(std::string("invalid configuration: ") + e.what());
  }
  ConfigData c;
  bool ok = ReadObject(d, [&](const std::string& k, const Doc& v) {
    if (KeyIs(k, "company_slug")) return ReadString(v, c.CompanySlug);
    if (KeyIs(k, "hub_id")) return ReadString(v, c.HubID);
    if (KeyIs(k, "hub_token")) return ReadString(v, c.HubToken);
    if (KeyIs(k, "active_printers")) return ReadMap(v, c.ActivePrinters);
    if (KeyIs(k, "socket_printers")) return ReadMap(v, c.SocketPrinters);
    if (KeyIs(k, "smb_printers")) return ReadMap(v, c.SMBPrinters);
    if (KeyIs(k, "printer_aliases")) return ReadMap(v, c.PrinterAliases);
    return true;
  });
  if (!ok) return base::Fail("invalid configuration: a value has the wrong type");
  return c;
}

std::string RealEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Store::Store(fs::path path, EnvLookup env) : path_(std::move(path)), env_(std::move(env)) {}

Result<ConfigData> Store::load() const {
  auto content = base::files::ReadIfExists(path_);
  if (!content) return base::Fail(content.error());
  if (!*content) return ConfigData{};
  auto cfg = Decode(**content);
  if (!cfg) return ConfigData{};
  return cfg;
}

Status Store::save(const ConfigData& cfg) const {
  return base::files::WriteAtomic(path_, Encode(cfg));
}

std::string Store::Credential(const char* env_name, std::string ConfigData::*field) const {
  if (std::string v = env_(env_name); !v.empty()) return v;
  auto cfg = Read();
  return cfg ? (*cfg).*field : std::string();
}

std::string Store::GetCompanySlug() const {
  return Credential("COMPANY_SLUG", &ConfigData::CompanySlug);
}
std::string Store::GetHubID() const { return Credential("HUB_ID", &ConfigData::HubID); }
std::string Store::GetHubToken() const { return Credential("HUB_TOKEN", &ConfigData::HubToken); }

Credentials Store::GetCredentials() const {
  return Credentials{GetCompanySlug(), GetHubID(), GetHubToken()};
}

Status Store::SetCredentials(const std::string& slug, const std::string& hubID,
                             const std::string& token) {
  return Change([&](ConfigData& c) {
    c.CompanySlug = slug;
    c.HubID = hubID;
    c.HubToken = token;
  });
}

Result<ConfigData> Store::Read() const {
  std::shared_lock lock(mu_);
  return load();
}

Status Store::Change(const std::function<void(ConfigData&)>& fn) {
  std::unique_lock lock(mu_);
  auto content = base::files::ReadIfExists(path_);
  if (!content) return base::Fail(content.error());
  ConfigData cfg;
  if (*content && !IsBlank(**content)) {
    auto parsed = Decode(**content);
    if (parsed) {
      cfg = std::move(*parsed);
    } else {
      // Keep what a person or an older program wrote: move it out of the
      // way before the change replaces the file.
      fs::path aside = path_;
      aside += ".unreadable-" + TimeStamp();
      std::error_code ec;
      for (int i = 1; fs::exists(aside, ec) && i < 1000; ++i) {
        aside = path_;
        aside += ".unreadable-" + TimeStamp() + "-" + std::to_string(i);
      }
      fs::rename(path_, aside, ec);
      if (ec) {
        return base::Fail(base::Error::Wrap(
            "configuration file does not parse and cannot be set aside",
            base::Error(ec.message())));
      }
      base::log::Error("Configuration file set aside",
                       {{"path", base::files::PathToUtf8(path_)},
                        {"saved_as", base::files::PathToUtf8(aside)},
                        {"error", parsed.error()}});
    }
  }
  fn(cfg);
  return save(cfg);
}

template <typename T>
static std::optional<T> Pick(const Result<ConfigData>& cfg, T ConfigData::*field) {
  if (!cfg) return std::nullopt;
  return (*cfg).*field;
}

std::optional<ActivePrinterMap> Store::GetActivePrinters() const {
  return Pick(Read(), &ConfigData::ActivePrinters);
}
std::optional<SocketPrinterMap> Store::GetSocketPrinters() const {
  return Pick(Read(), &ConfigData::SocketPrinters);
}
std::optional<SMBPrinterMap> Store::GetSMBPrinters() const {
  return Pick(Read(), &ConfigData::SMBPrinters);
}
std::optional<AliasMap> Store::GetPrinterAliases() const {
  return Pick(Read(), &ConfigData::PrinterAliases);
}

std::string ResolvePrinterAlias(const ConfigData& cfg, const std::string& name) {
  auto it = cfg.PrinterAliases.find(name);
  return it != cfg.PrinterAliases.end() ? it->second : name;
}

std::string Store::ResolvePrinterAlias(const std::string& name) const {
  auto cfg = Read();
  return cfg ? config::ResolvePrinterAlias(*cfg, name) : name;
}

Status Store::SetPrinterType(const std::string& name, const std::string& ptype,
                             const std::optional<std::string>& model,
                             const std::optional<std::string>& device) {
  return Change([&](ConfigData& c) {
    PrinterInfo& p = c.ActivePrinters[name];
    p.Type = ptype;
    if (model) p.Model = *model;
    if (device) p.Device = *device;
  });
}

Status Store::UpdateActivePrinters(const std::map<std::string, std::string>& selection) {
  return Change([&](ConfigData& c) {
    ActivePrinterMap next;
    for (const auto& [name, type] : selection) {
      PrinterInfo p;
      if (auto it = c.ActivePrinters.find(name); it != c.ActivePrinters.end()) p = it->second;
      p.Type = type;
      next.emplace(name, std::move(p));
    }
    c.ActivePrinters = std::move(next);
  });
}

Status Store::AddSocketPrinter(const std::string& name, const std::string& ip, std::int64_t port,
                               const std::string& dev) {
  return Change([&](ConfigData& c) {
    c.SocketPrinters[name] = dev.empty() ? SocketPrinterInfo{ip, port, ""}
                                         : SocketPrinterInfo{"", 0, dev};
  });
}

Status Store::RemoveSocketPrinter(const std::string& name) {
  return Change([&](ConfigData& c) { c.SocketPrinters.erase(name); });
}

Status Store::AddSMBPrinter(const std::string& name, const std::string& server,
                            const std::string& share, const std::string& user,
                            const std::string& password) {
  return Change([&](ConfigData& c) {
    c.SMBPrinters[name] = SMBPrinterInfo{server, share, user, password};
  });
}

Status Store::RemoveSMBPrinter(const std::string& name) {
  return Change([&](ConfigData& c) { c.SMBPrinters.erase(name); });
}

Status Store::SetPrinterAlias(const std::string& alias, const std::string& printerName) {
  return Change([&](ConfigData& c) { c.PrinterAliases[alias] = printerName; });
}

Status Store::RemovePrinterAlias(const std::string& alias) {
  return Change([&](ConfigData& c) { c.PrinterAliases.erase(alias); });
}

fs::path DefaultPath() {
  static const fs::path path = [] {
    std::string home = base::files::HomeDir();
    return home.empty() ? fs::path(".zanto_config.json")
                        : base::files::PathFromUtf8(home) / ".zanto_config.json";
  }();
  return path;
}

Store& Default() {
  static Store store(DefaultPath());
  return store;
}

}  // namespace config

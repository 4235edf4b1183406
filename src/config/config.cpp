#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "base/json_diagnose.h"
#include "base/json_events.h"
#include "base/log.h"

namespace config {
namespace fs = std::filesystem;
using base::json::Object;
using base::json::Record;
using base::json::Value;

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

bool KeyIs(std::string_view key, std::string_view want) {
  return std::equal(key.begin(), key.end(), want.begin(), want.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

// Decodes the file's text straight from the reader's events into a
// ConfigData: one pass, no document tree, so the cost grows with the text's
// length alone. Members count in the order they are written; a key repeated
// (in any letter case) takes its last value, and a map named twice gathers
// the entries of both. JSON null leaves a field as it is, empties a map, and
// makes a map entry an empty record.
class Decoder {
 public:
  explicit Decoder(ConfigData& out) : c_(out) {}

  bool Null() {
    if (skip_ > 0 || (want_ != Want::kMap && want_ != Want::kEntry)) return true;
    if (want_ == Want::kMap) return Each(map_, [](auto& m) { m.clear(); });
    return Each(map_, [&](auto& m) { m[entry_] = {}; });
  }
  bool Bool(bool v) {
    if (skip_ == 0 && want_ == Want::kBool) {
      *bool_ = v;
      return true;
    }
    return Other();
  }
  bool Int(std::int64_t v, std::string_view) {
    if (skip_ == 0 && want_ == Want::kInt) {
      *int_ = v;
      return true;
    }
    return Other();
  }
  // Beyond 64 bits: never a port.
  bool Uint(std::uint64_t, std::string_view) { return Other(); }
  // A fraction or an exponent: never a port.
  bool Double(double, std::string_view) { return Other(); }
  bool String(std::string_view v) {
    if (skip_ > 0) return true;
    if (want_ == Want::kString) {
      str_->assign(v);
      return true;
    }
    if (want_ == Want::kEntry && map_ == Map::kAliases) {
      c_.PrinterAliases[entry_] = v;
      return true;
    }
    return Other();
  }

  bool BeginObject() {
    if (skip_ > 0 || want_ == Want::kIgnore) return Skip();
    switch (want_) {
      case Want::kTop: stack_.push_back({Frame::kConfig, map_}); return true;
      case Want::kMap: stack_.push_back({Frame::kMap, map_}); return true;
      case Want::kEntry:
        if (map_ == Map::kAliases) return WrongType();
        stack_.push_back({Frame::kRecord, map_});
        printer_ = {};
        socket_ = {};
        smb_ = {};
        return true;
      default: return WrongType();
    }
  }
  bool EndObject() {
    if (skip_ > 0) return Unskip();
    const Frame top = stack_.back();
    stack_.pop_back();
    if (top.kind == Frame::kRecord) {
      // Back in the map: entry_ still names this record.
      if (top.map == Map::kActive) c_.ActivePrinters[entry_] = std::move(printer_);
      if (top.map == Map::kSocket) c_.SocketPrinters[entry_] = std::move(socket_);
      if (top.map == Map::kSMB) c_.SMBPrinters[entry_] = std::move(smb_);
    }
    return true;
  }
  bool BeginArray() { return skip_ > 0 || want_ == Want::kIgnore ? Skip() : WrongType(); }
  bool EndArray() { return Unskip(); }

  bool Key(std::string_view k) {
    if (skip_ > 0) return true;
    const Frame& top = stack_.back();
    want_ = Want::kIgnore;
    switch (top.kind) {
      case Frame::kConfig:
        if (KeyIs(k, "company_slug")) return Text(c_.CompanySlug);
        if (KeyIs(k, "hub_id")) return Text(c_.HubID);
        if (KeyIs(k, "hub_token")) return Text(c_.HubToken);
        if (KeyIs(k, "active_printers")) return MapNext(Map::kActive);
        if (KeyIs(k, "socket_printers")) return MapNext(Map::kSocket);
        if (KeyIs(k, "smb_printers")) return MapNext(Map::kSMB);
        if (KeyIs(k, "printer_aliases")) return MapNext(Map::kAliases);
        if (KeyIs(k, "job_history_jobs")) return Int(c_.JobHistory.MaxJobs);
        if (KeyIs(k, "job_history_days")) return Int(c_.JobHistory.MaxDays);
        if (KeyIs(k, "kept_payload_jobs")) return Int(c_.JobHistory.KeptPayloads);
        if (KeyIs(k, "kept_payload_mb")) return Int(c_.JobHistory.KeptPayloadMB);
        if (KeyIs(k, "broker_url")) return Text(c_.BrokerURL);
        if (KeyIs(k, "broker_user")) return Text(c_.BrokerUser);
        if (KeyIs(k, "broker_password")) return Text(c_.BrokerPassword);
        if (KeyIs(k, "broker_ca")) return Text(c_.BrokerCA);
        if (KeyIs(k, "broker_cert")) return Text(c_.BrokerCert);
        if (KeyIs(k, "broker_key")) return Text(c_.BrokerKey);
        if (KeyIs(k, "broker_insecure")) return Flag(c_.BrokerInsecure);
        if (KeyIs(k, "broker_session_expiry")) return Int(c_.BrokerSessionExpiry);
        return true;
      case Frame::kMap:
        want_ = Want::kEntry;
        entry_ = k;
        return true;
      case Frame::kRecord: break;
    }
    switch (top.map) {
      case Map::kActive:
        if (KeyIs(k, "type")) return Text(printer_.Type);
        if (KeyIs(k, "model")) return Text(printer_.Model);
        if (KeyIs(k, "device")) return Text(printer_.Device);
        if (KeyIs(k, "width_dots")) return Int(printer_.WidthDots);
        if (KeyIs(k, "dpi")) return Int(printer_.Dpi);
        if (KeyIs(k, "language")) return Text(printer_.Language);
        if (KeyIs(k, "cut")) return Flag(printer_.Cut);
        if (KeyIs(k, "band_lines")) return Int(printer_.BandLines);
        if (KeyIs(k, "feed_lines")) return Int(printer_.FeedLines);
        return true;
      case Map::kSocket:
        if (KeyIs(k, "ip")) return Text(socket_.IP);
        if (KeyIs(k, "port")) return Int(socket_.Port);
        if (KeyIs(k, "dev")) return Text(socket_.Dev);
        return true;
      case Map::kSMB:
        if (KeyIs(k, "server")) return Text(smb_.Server);
        if (KeyIs(k, "share")) return Text(smb_.Share);
        if (KeyIs(k, "user")) return Text(smb_.User);
        if (KeyIs(k, "password")) return Text(smb_.Password);
        return true;
      case Map::kAliases: return true;
    }
    return true;
  }

 private:
  enum class Want { kTop, kIgnore, kString, kInt, kBool, kMap, kEntry };
  enum class Map { kActive, kSocket, kSMB, kAliases };
  struct Frame {
    enum Kind { kConfig, kMap, kRecord } kind;
    Map map;
  };

  // fn applied to the map that map_ names.
  template <typename F>
  bool Each(Map m, F&& fn) {
    switch (m) {
      case Map::kActive: fn(c_.ActivePrinters); break;
      case Map::kSocket: fn(c_.SocketPrinters); break;
      case Map::kSMB: fn(c_.SMBPrinters); break;
      case Map::kAliases: fn(c_.PrinterAliases); break;
    }
    return true;
  }
  bool Text(std::string& field) {
    want_ = Want::kString;
    str_ = &field;
    return true;
  }
  bool Int(std::int64_t& field) {
    want_ = Want::kInt;
    int_ = &field;
    return true;
  }
  bool Flag(bool& field) {
    want_ = Want::kBool;
    bool_ = &field;
    return true;
  }
  bool MapNext(Map m) {
    want_ = Want::kMap;
    map_ = m;
    return true;
  }
  // A value the wanted field cannot take; anything is fine where ignored.
  bool Other() { return skip_ > 0 || want_ == Want::kIgnore ? true : WrongType(); }
  bool Skip() {
    ++skip_;
    return true;
  }
  bool Unskip() {
    --skip_;
    return true;
  }
  // The one reason the decoder stops the reader.
  bool WrongType() { return false; }

  ConfigData& c_;
  std::vector<Frame> stack_;
  int skip_ = 0;  // depth inside a value that no field claims
  Want want_ = Want::kTop;
  std::string* str_ = nullptr;
  std::int64_t* int_ = nullptr;
  bool* bool_ = nullptr;
  Map map_ = Map::kActive;
  std::string entry_;
  PrinterInfo printer_;
  SocketPrinterInfo socket_;
  SMBPrinterInfo smb_;
};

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
  if (p.WidthDots != 0) r.emplace_back("width_dots", p.WidthDots);
  if (p.Dpi != 0) r.emplace_back("dpi", p.Dpi);
  PutString(r, "language", p.Language);
  if (!p.Cut) r.emplace_back("cut", false);
  if (p.BandLines != 0) r.emplace_back("band_lines", p.BandLines);
  if (p.FeedLines >= 0) r.emplace_back("feed_lines", p.FeedLines);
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
  const auto bound = [&r](const char* key, std::int64_t v) {
    if (v >= 0) r.emplace_back(key, v);
  };
  bound("job_history_jobs", c.JobHistory.MaxJobs);
  bound("job_history_days", c.JobHistory.MaxDays);
  bound("kept_payload_jobs", c.JobHistory.KeptPayloads);
  bound("kept_payload_mb", c.JobHistory.KeptPayloadMB);
  PutString(r, "broker_url", c.BrokerURL);
  PutString(r, "broker_user", c.BrokerUser);
  PutString(r, "broker_password", c.BrokerPassword);
  PutString(r, "broker_ca", c.BrokerCA);
  PutString(r, "broker_cert", c.BrokerCert);
  PutString(r, "broker_key", c.BrokerKey);
  if (c.BrokerInsecure) r.emplace_back("broker_insecure", true);
  if (c.BrokerSessionExpiry != 0) r.emplace_back("broker_session_expiry", c.BrokerSessionExpiry);
  return r;
}

std::string Encode(const ConfigData& c) { return base::json::Encode(ToJson(c)); }

Result<ConfigData> Decode(std::string_view text) {
  // Named as such wherever it is, rather than as the fault it makes there.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return base::Fail("invalid configuration: nul byte at offset " + std::to_string(nul));
  }
  // Editors on Windows may start the file with a byte-order mark.
  std::string_view json = text;
  if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  ConfigData c;
  Decoder decoder(c);
  const auto fault = base::json::ReadEvents(json, decoder, base::json::kMaxDepth);
  if (!fault) return c;
  using Kind = base::json::ReadFault::Kind;
  if (fault->kind == Kind::kRefused) {
    return base::Fail("invalid configuration: a value has the wrong type");
  }
  base::json::SyntaxFault d{fault->offset, "number out of range"};
  if (fault->kind == Kind::kTooDeep) {
    d.what = "nesting deeper than " + std::to_string(base::json::kMaxDepth);
  } else if (fault->kind == Kind::kSyntax) {
    d = base::json::DiagnoseSyntax(json);
  }
  return base::Fail("invalid configuration: syntax error at " +
                    base::json::Position(text, d.at + (text.size() - json.size())) + ": " + d.what);
}

std::string RealEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Store::Store(fs::path path, EnvLookup env, Patience patience)
    : path_(std::move(path)), env_(std::move(env)), patience_(std::move(patience)) {}

const std::shared_ptr<const Store::Reading>& Store::missing() {
  static const auto none = std::make_shared<const Reading>(
      Reading{false, std::nullopt, false, std::make_shared<const Decoded>()});
  return none;
}

Result<std::shared_ptr<const Store::Reading>> Store::load() const {
  std::shared_ptr<const Reading> last;
  {
    std::lock_guard lock(last_mu_);
    last = last_;
  }
  std::optional<base::files::FileStamp> unless;
  if (last && last->stamp && last->settled) unless = last->stamp;
  auto read = base::files::ReadIfChanged(path_, unless, kMaxFileSize);
  if (!read) return base::Fail(read.error());
  if (!*read) {
    return missing();
  }
  base::files::FileContent& file = **read;
  if (!file.data) return last;  // the stamp vouches for the last reading
  auto next = std::make_shared<Reading>(Reading{true, file.stamp, file.settled, nullptr});
  if (last && last->exists && last->decoded->text == *file.data) {
    next->decoded = last->decoded;
  } else {
    auto d = std::make_shared<Decoded>();
    if (auto cfg = Decode(*file.data)) {
      d->cfg = std::move(*cfg);
    } else {
      d->error = cfg.error();
    }
    d->text = std::move(*file.data);
    next->decoded = std::move(d);
  }
  remember(next);
  return next;
}

void Store::remember(std::shared_ptr<const Reading> r) const {
  std::lock_guard lock(last_mu_);
  // A reading that shares the last one's decoded form holds the same text.
  if (!last_ || last_->decoded != r->decoded) ++revision_;
  last_ = std::move(r);
}

std::uint64_t Store::Revision() const {
  if (auto r = load(); r && *r == missing()) remember(missing());
  std::lock_guard lock(last_mu_);
  return revision_;
}

Status Store::save(const ConfigData& cfg, const std::function<Status()>& before_replace) {
  auto d = std::make_shared<Decoded>(Decoded{Encode(cfg), cfg, std::nullopt});
  if (auto s =
          base::files::WriteAtomic(path_, d->text, base::files::Links::kFollow, before_replace);
      !s) {
    return s;
  }
  // Published only now that the file holds it. The next look reads the file
  // back and, finding this text, keeps the decoded form instead of decoding
  // it again.
  remember(std::make_shared<const Reading>(Reading{true, std::nullopt, false, std::move(d)}));
  return base::Ok();
}

Result<bool> Store::unchanged(const Reading& seen) const {
  // A settled stamp vouches for the content; a recent one may be shared by
  // an in-place rewrite of the same size within the clock's tick, so the
  // content is compared too.
  auto read =
      base::files::ReadIfChanged(path_, seen.settled ? seen.stamp : std::nullopt, kMaxFileSize);
  if (!read) return base::Fail(read.error());
  if (!*read || !seen.exists) return !*read && !seen.exists;
  const base::files::FileContent& file = **read;
  return !file.data || (file.stamp == seen.stamp && *file.data == seen.decoded->text);
}

bool Store::halfWritten(const Reading& seen, std::chrono::system_clock::time_point start) const {
  if (!seen.stamp) return false;
  const auto now = patience_.now ? patience_.now() : std::chrono::system_clock::now();
  if (now - start >= patience_.wait) return false;
  const std::chrono::nanoseconds last(std::max(seen.stamp->modified, seen.stamp->changed));
  return now.time_since_epoch() - last < patience_.wait;
}

Status Store::setAside(const Decoded& broken) {
  // Keep what a person or an older program wrote: move it out of the way
  // before the change replaces the file (the link's target, when the path
  // is a link, so that the link stays).
  auto target = base::files::LinkTarget(path_);
  if (!target) return base::Fail(target.error());
  fs::path aside = *target;
  aside += ".unreadable-" + TimeStamp();
  std::error_code ec;
  for (int i = 1; fs::exists(aside, ec) && i < 1000; ++i) {
    aside = *target;
    aside += ".unreadable-" + TimeStamp() + "-" + std::to_string(i);
  }
  fs::rename(*target, aside, ec);
  if (ec) {
    return base::Fail(base::Error::Wrap("configuration file does not parse and cannot be set aside",
                                        base::Error(ec.message())));
  }
  base::log::Error("Configuration file set aside", {{"path", base::files::PathToUtf8(path_)},
                                                    {"saved_as", base::files::PathToUtf8(aside)},
                                                    {"error", *broken.error}});
  return base::Ok();
}

template <typename T>
std::optional<T> Store::pick(T ConfigData::*field) const {
  auto r = load();
  if (!r) return std::nullopt;
  return (*r)->decoded->cfg.*field;
}

std::string Store::Credential(const char* env_name, std::string ConfigData::*field) const {
  if (std::string v = env_(env_name); !v.empty()) return v;
  return pick(field).value_or(std::string());
}

std::string Store::GetCompanySlug() const {
  return Credential("COMPANY_SLUG", &ConfigData::CompanySlug);
}
std::string Store::GetHubID() const { return Credential("HUB_ID", &ConfigData::HubID); }
std::string Store::GetHubToken() const { return Credential("HUB_TOKEN", &ConfigData::HubToken); }

Credentials Store::GetCredentials() const {
  return Credentials{GetCompanySlug(), GetHubID(), GetHubToken()};
}

std::vector<std::string> Store::CredentialsFromEnvironment() const {
  std::vector<std::string> set;
  for (const char* name : {"COMPANY_SLUG", "HUB_ID", "HUB_TOKEN"})
    if (!env_(name).empty()) set.emplace_back(name);
  return set;
}

Status Store::SetCredentials(const std::string& slug, const std::string& hubID,
                             const std::string& token) {
  return Change([&](ConfigData& c) {
    c.CompanySlug = slug;
    c.HubID = hubID;
    c.HubToken = token;
  });
}

BrokerSettings Store::GetBrokerSettings() const {
  const ConfigData file = Read().value_or(ConfigData{});
  auto pick_env = [&](const char* name, const std::string& from_file) {
    std::string v = env_(name);
    return v.empty() ? from_file : v;
  };
  BrokerSettings b;
  b.URL = pick_env("HUB_BROKER_URL", file.BrokerURL);
  b.User = pick_env("HUB_BROKER_USER", file.BrokerUser);
  b.Password = pick_env("HUB_BROKER_PASSWORD", file.BrokerPassword);
  b.CA = pick_env("HUB_BROKER_CA", file.BrokerCA);
  b.Cert = pick_env("HUB_BROKER_CERT", file.BrokerCert);
  b.Key = pick_env("HUB_BROKER_KEY", file.BrokerKey);
  const std::string insecure = env_("HUB_BROKER_INSECURE");
  b.Insecure = insecure.empty() ? file.BrokerInsecure : (insecure == "1" || insecure == "true");
  b.SessionExpiry = file.BrokerSessionExpiry;
  if (const std::string e = env_("HUB_BROKER_SESSION_EXPIRY"); !e.empty()) {
    char* end = nullptr;
    const long long n = std::strtoll(e.c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && n >= 0) b.SessionExpiry = n;
  }
  return b;
}

Status Store::SetBrokerSettings(const std::string& url, const std::string& user,
                                const std::optional<std::string>& password) {
  return Change([&](ConfigData& c) {
    c.BrokerURL = url;
    c.BrokerUser = user;
    if (password) c.BrokerPassword = *password;
  });
}

Result<ConfigData> Store::Read() const {
  auto r = load();
  if (!r) return base::Fail(r.error());
  return (*r)->decoded->cfg;
}

Status Store::Change(const std::function<void(ConfigData&)>& fn) {
  std::lock_guard lock(change_mu_);
  const auto start = patience_.now ? patience_.now() : std::chrono::system_clock::now();
  for (int attempt = 1;;) {
    auto r = load();
    if (!r) return base::Fail(r.error());
    std::shared_ptr<const Reading> seen = *r;
    const Decoded& now = *seen->decoded;
    const bool blank = seen->exists && IsBlank(now.text);
    const bool broken = seen->exists && !blank && now.error;
    if ((blank || broken) && halfWritten(*seen, start)) {
      if (patience_.pause) {
        patience_.pause(patience_.poll);
      } else {
        std::this_thread::sleep_for(patience_.poll);
      }
      continue;
    }
    // Set when the file is found changed since it was read.
    bool moved = false;
    const auto still = [&](const Reading& as) -> Status {
      auto same = unchanged(as);
      if (!same) return base::Fail(same.error());
      if (*same) return base::Ok();
      moved = true;
      return base::Fail("write " + base::files::PathToUtf8(path_) +
                        ": another program changed the file " + std::to_string(attempt) +
                        " times during the change");
    };
    ConfigData cfg;
    Status s = base::Ok();
    if (broken) {
      s = still(*seen);
      if (s) s = setAside(now);
      if (s) seen = missing();
    } else if (!blank) {
      cfg = now.cfg;
    }
    if (s) {
      fn(cfg);
      s = save(cfg, [&] { return still(*seen); });
    }
    if (s || !moved || attempt == kChangeAttempts) return s;
    ++attempt;
  }
}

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

std::string ResolvePrinterAlias(const ConfigData& cfg, const std::string& name) {
  auto it = cfg.PrinterAliases.find(name);
  return it != cfg.PrinterAliases.end() ? it->second : name;
}

std::string Store::ResolvePrinterAlias(const std::string& name) const {
  auto r = load();
  return r ? config::ResolvePrinterAlias((*r)->decoded->cfg, name) : name;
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

// The settings file's format: ConfigData as JSON text and back. The text is
// read with the one JSON reader of the hub (base/json_events.h, Boost.JSON's
// basic_parser), decoded straight into the records.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/json_diagnose.h"
#include "base/json_events.h"
#include "config/config.h"

namespace config {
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
    if (want_ == Want::kListItem) {
      list_->emplace_back(v);
      return true;
    }
    if (want_ == Want::kEntry && map_ == Map::kAliases) {
      Put(c_.PrinterAliases, std::string(v));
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
      if (top.map == Map::kActive) Put(c_.ActivePrinters, std::move(printer_));
      if (top.map == Map::kSocket) Put(c_.SocketPrinters, std::move(socket_));
      if (top.map == Map::kSMB) Put(c_.SMBPrinters, std::move(smb_));
    }
    return true;
  }
  bool BeginArray() {
    if (skip_ == 0 && want_ == Want::kList) {
      list_->clear();
      want_ = Want::kListItem;
      return true;
    }
    return skip_ > 0 || want_ == Want::kIgnore ? Skip() : WrongType();
  }
  bool EndArray() {
    if (skip_ == 0 && want_ == Want::kListItem) {
      want_ = Want::kIgnore;
      return true;
    }
    return Unskip();
  }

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
        if (KeyIs(k, "broker_heartbeat")) return Int(c_.BrokerHeartbeat);
        if (KeyIs(k, "broker_will_delay")) return Int(c_.BrokerWillDelay);
        if (KeyIs(k, "allowed_origins")) return List(c_.AllowedOrigins);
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
  enum class Want { kTop, kIgnore, kString, kInt, kBool, kMap, kEntry, kList, kListItem };
  enum class Map { kActive, kSocket, kSMB, kAliases };
  struct Frame {
    enum Kind { kConfig, kMap, kRecord } kind;
    Map map;
  };

  // Stores v under the entry's name, replacing an earlier one. The file
  // holds its entries in order (Encode writes them sorted), so each goes
  // at the end, in constant time; one out of order is found as usual.
  template <typename M, typename V>
  void Put(M& m, V&& v) {
    if (m.empty() || m.rbegin()->first < entry_) {
      m.emplace_hint(m.end(), std::move(entry_), std::forward<V>(v));
    } else {
      m.insert_or_assign(std::move(entry_), std::forward<V>(v));
    }
  }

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
  // A list of texts; null leaves it as it is.
  bool List(std::vector<std::string>& field) {
    want_ = Want::kList;
    list_ = &field;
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
  std::vector<std::string>* list_ = nullptr;
  Map map_ = Map::kActive;
  std::string entry_;
  PrinterInfo printer_;
  SocketPrinterInfo socket_;
  SMBPrinterInfo smb_;
};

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
  if (c.BrokerHeartbeat != 0) r.emplace_back("broker_heartbeat", c.BrokerHeartbeat);
  if (c.BrokerWillDelay >= 0) r.emplace_back("broker_will_delay", c.BrokerWillDelay);
  if (!c.AllowedOrigins.empty()) {
    base::json::Array origins(c.AllowedOrigins.begin(), c.AllowedOrigins.end());
    r.emplace_back("allowed_origins", std::move(origins));
  }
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

}  // namespace config

// The configuration store: one JSON file (".zanto_config.json" in the home
// directory) holding the hub's credentials and its printer settings.
//
// Every operation looks at the file afresh, so changes made by commands, the
// window or a person editing the file are seen by the very next operation.
// Looking is cheap: the store keeps its last reading of the file with the
// file's stamp (file, size, modification and change times) and reads and
// decodes again only when the stamp differs, or when it is too recent to
// tell two versions of the file apart (a change within the clock's tick).
//
// Getters take no lock that a change holds while it waits for the disk: a
// change writes a new file beside the old one and renames it over the old
// one, so until the rename a getter reads the old file (or the store's
// reading of it), and from then on the new one; a change publishes its new
// reading right after its rename. Changes run one at a time, each from its
// read to the end of its write, so two changes never lose each other's
// update; and a change writes only over the file it read (see Change), so
// it loses no edit that another program makes meanwhile either. No reader
// ever sees a partly written file; a symbolic link at the path stays and its
// target is replaced. A file larger than kMaxFileSize is refused as
// unreadable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"

namespace config {

using base::Error;
using base::Result;
using base::Status;

struct PrinterInfo {
  std::string Type;    // "a4", "label" or "receipt", any letter case
  std::string Model;   // label printers: "Class|Model"
  std::string Device;  // a4 and receipt printers: the back-end's printer name
  // A receipt printer's profile (set_printer_profile), each written only
  // when set; unset, the raster road's defaults apply (raster::Profile).
  std::int64_t WidthDots = 0;   // "width_dots"
  std::int64_t Dpi = 0;         // "dpi"
  std::string Language;         // "language": "escpos" or "zpl"
  bool Cut = true;              // "cut": written only when false
  std::int64_t BandLines = 0;   // "band_lines"
  std::int64_t FeedLines = -1;  // "feed_lines"
  friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};

struct SocketPrinterInfo {
  std::string IP;
  std::int64_t Port = 0;
  std::string Dev;  // a device or file path, used instead of IP and Port
  friend bool operator==(const SocketPrinterInfo&, const SocketPrinterInfo&) = default;
};

struct SMBPrinterInfo {
  std::string Server;
  std::string Share;
  std::string User;
  std::string Password;
  friend bool operator==(const SMBPrinterInfo&, const SMBPrinterInfo&) = default;
};

using ActivePrinterMap = std::map<std::string, PrinterInfo>;
using SocketPrinterMap = std::map<std::string, SocketPrinterInfo>;
using SMBPrinterMap = std::map<std::string, SMBPrinterInfo>;
using AliasMap = std::map<std::string, std::string>;

// The bounds of the job journal (src/jobs), each a top-level key of the
// file, written only when set; -1: not set, the journal's default applies.
// A bound of 0 for the kept payloads keeps none.
struct JobHistory {
  std::int64_t MaxJobs = -1;        // "job_history_jobs": records kept
  std::int64_t MaxDays = -1;        // "job_history_days": days a record is kept
  std::int64_t KeptPayloads = -1;   // "kept_payload_jobs": payloads kept for reprint
  std::int64_t KeptPayloadMB = -1;  // "kept_payload_mb": their size in all, in MB
  friend bool operator==(const JobHistory&, const JobHistory&) = default;
};

struct ConfigData {
  std::string CompanySlug;
  std::string HubID;
  std::string HubToken;
  ActivePrinterMap ActivePrinters;
  SocketPrinterMap SocketPrinters;
  SMBPrinterMap SMBPrinters;
  AliasMap PrinterAliases;
  config::JobHistory JobHistory;
  // The fleet connection (broker/): written after the job history,
  // each only when set.
  std::string BrokerURL;                 // "broker_url"
  std::string BrokerUser;                // "broker_user"
  std::string BrokerPassword;            // "broker_password"
  std::string BrokerCA;                  // "broker_ca": a PEM file
  std::string BrokerCert;                // "broker_cert": a PEM file
  std::string BrokerKey;                 // "broker_key": a PEM file
  bool BrokerInsecure = false;           // "broker_insecure"
  std::int64_t BrokerSessionExpiry = 0;  // "broker_session_expiry", seconds; 0: default
  std::int64_t BrokerHeartbeat = 0;      // "broker_heartbeat", seconds; 0: default
  std::int64_t BrokerWillDelay = -1;     // "broker_will_delay", seconds; -1: default
  // "allowed_origins": the web origins ("https://shop.example:8443") whose
  // pages may call the hub from a browser; written last, only when set.
  std::vector<std::string> AllowedOrigins;
  friend bool operator==(const ConfigData&, const ConfigData&) = default;
};

// The records in their written form (fields in file order, empty ones left
// out except an SMB printer's "server" and "share").
base::json::Value ToJson(const PrinterInfo& p);
base::json::Value ToJson(const SocketPrinterInfo& p);
base::json::Value ToJson(const SMBPrinterInfo& p);
base::json::Value ToJson(const ConfigData& c);

// The file's written form: compact JSON, no trailing line feed.
std::string Encode(const ConfigData& c);
// Reads the file's content, in time linear in its length. Keys match without
// regard to letter case and unknown keys are ignored; a top-level null is an
// empty configuration, and a byte-order mark before the text is skipped.
// Fails when the text is not JSON or a value has the wrong type ("port" must
// be an integer without fraction or exponent, within 64 bits). The error
// names the position and the kind of fault, never any of the text, which
// holds the token and passwords.
Result<ConfigData> Decode(std::string_view text);

// The largest configuration file the store reads.
inline constexpr std::uint64_t kMaxFileSize = 16 * 1024 * 1024;

// The alias's target when name is an alias of cfg (one step only), else
// name.
std::string ResolvePrinterAlias(const ConfigData& cfg, const std::string& name);

// The origins in text, apart by commas or white space, as
// HUB_ALLOWED_ORIGINS and the window's field hold them.
std::vector<std::string> SplitOrigins(std::string_view text);
// SplitOrigins, each one checked: "http://" or "https://", a host, an
// optional ":port", and nothing after (a trailing "/" is dropped). Fails
// naming the first that is no origin.
Result<std::vector<std::string>> ParseOrigins(std::string_view text);

struct Credentials {
  std::string CompanySlug;
  std::string HubID;
  std::string HubToken;
};

// The fleet connection's settings as the hub uses them: each environment
// variable (HUB_BROKER_URL, HUB_BROKER_USER, HUB_BROKER_PASSWORD,
// HUB_BROKER_CA, HUB_BROKER_CERT, HUB_BROKER_KEY, HUB_BROKER_INSECURE,
// HUB_BROKER_SESSION_EXPIRY, HUB_BROKER_HEARTBEAT, HUB_BROKER_WILL_DELAY)
// when set and not empty, else the file's value. An empty URL: no
// connection. URL may list several brokers, comma-separated.
struct BrokerSettings {
  std::string URL;
  std::string User;
  std::string Password;
  std::string CA;
  std::string Cert;
  std::string Key;
  bool Insecure = false;
  std::int64_t SessionExpiry = 0;  // seconds; 0: the connection's default
  std::int64_t Heartbeat = 0;      // seconds; 0: the connection's default
  std::int64_t WillDelay = -1;     // seconds; -1: the connection's default
  friend bool operator==(const BrokerSettings&, const BrokerSettings&) = default;
};

// Reads an environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string RealEnv(const char* name);

// How a change waits for another program caught rewriting the file in
// place, as editors and scripts do: they empty the file, then write it.
struct Patience {
  // A blank or unparsable file that changed less than `wait` ago is taken to
  // be half written: the change looks at it again every `poll` until it
  // holds a configuration or is `wait` old, waiting no longer than `wait` in
  // all. An editor's write takes milliseconds; a blank file left by an
  // installer long ago costs no wait.
  std::chrono::milliseconds wait{1500};
  std::chrono::milliseconds poll{20};
  // The wall clock that the file's times are compared with, and the pause
  // between looks; when empty, the system clock and a sleep.
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

// How many times a change starts afresh when another program changes the
// file between the change's read and its write, before it gives up.
inline constexpr int kChangeAttempts = 5;

// The active printers become selection (name -> type); a printer that
// stays keeps the rest of its record (model, device, profile).
void SelectActivePrinters(ConfigData& c, const std::map<std::string, std::string>& selection);

class Store {
 public:
  explicit Store(std::filesystem::path path, EnvLookup env = RealEnv, Patience patience = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Credentials: the environment variable (COMPANY_SLUG, HUB_ID, HUB_TOKEN)
  // when set and not empty, else the file's value, else "".
  std::string GetCompanySlug() const;
  std::string GetHubID() const;
  std::string GetHubToken() const;
  Credentials GetCredentials() const;
  // The credential variables that are set and not empty, and so override
  // the file, in the order COMPANY_SLUG, HUB_ID, HUB_TOKEN.
  std::vector<std::string> CredentialsFromEnvironment() const;
  // Stores the three values, keeping every other setting.
  Status SetCredentials(const std::string& slug, const std::string& hubID,
                        const std::string& token);

  // The fleet connection, environment first (see BrokerSettings). A file
  // that cannot be read gives the environment's values alone.
  BrokerSettings GetBrokerSettings() const;
  // Stores the URL and user; the password only when it is set (the window
  // never shows the stored one, so an empty field keeps it).
  Status SetBrokerSettings(const std::string& url, const std::string& user,
                           const std::optional<std::string>& password);

  // The origins browsers may call the hub from: HUB_ALLOWED_ORIGINS (the
  // origins apart by commas or white space) when set and not empty, else
  // the file's list; none when the file cannot be read.
  std::vector<std::string> GetAllowedOrigins() const;
  Status SetAllowedOrigins(const std::vector<std::string>& origins);

  // Printer settings. Getters return nullopt when the file cannot be read.
  std::optional<ActivePrinterMap> GetActivePrinters() const;
  std::optional<SocketPrinterMap> GetSocketPrinters() const;
  std::optional<SMBPrinterMap> GetSMBPrinters() const;
  std::optional<AliasMap> GetPrinterAliases() const;
  // The alias's target when name is an alias (one step only), else name.
  std::string ResolvePrinterAlias(const std::string& name) const;

  Status SetPrinterType(const std::string& name, const std::string& ptype,
                        const std::optional<std::string>& model,
                        const std::optional<std::string>& device);
  Status UpdateActivePrinters(const std::map<std::string, std::string>& selection);
  Status AddSocketPrinter(const std::string& name, const std::string& ip, std::int64_t port,
                          const std::string& dev);
  Status RemoveSocketPrinter(const std::string& name);
  Status AddSMBPrinter(const std::string& name, const std::string& server, const std::string& share,
                       const std::string& user, const std::string& password);
  Status RemoveSMBPrinter(const std::string& name);
  Status SetPrinterAlias(const std::string& alias, const std::string& printerName);
  Status RemovePrinterAlias(const std::string& alias);

  // The read-modify-write step under which every change runs: read the
  // file, apply fn to its configuration, write the result over the file;
  // one change at a time. A change never writes over content it has not
  // read:
  // - a blank or unparsable file that changed moments ago is waited for as
  //   Patience says (another program is likely writing it);
  // - just before its rename the change checks that the file is still the
  //   one it read (file, size, times and, for a recent file, content), and
  //   otherwise starts afresh, at most kChangeAttempts times in all;
  // - a file that stays blank counts as empty; one that stays unparsable is
  //   set aside under a new name ("<file>.unreadable-<time>") and logged,
  //   and the change starts from an empty configuration.
  // fn may therefore run more than once, each time on a fresh configuration.
  // Only a program that starts rewriting the file in place in the moment
  // between that check and the rename still loses its write (the rename
  // cannot be made conditional).
  Status Change(const std::function<void(ConfigData&)>& fn);
  // Change with a fn that may refuse the change on what it finds: its error
  // abandons the attempt, nothing is written, and the error is the result.
  // The check and the change happen under the one exclusive hold.
  Status ChangeIf(const std::function<Status(ConfigData&)>& fn);
  // The whole configuration. A missing file, or one that does not parse, is
  // an empty configuration; other read errors are returned.
  Result<ConfigData> Read() const;
  // A number that changes whenever what the file holds changes: a change
  // of this store, of another store, of another program, or a person's
  // edit. Looks at the file as every getter does (one look at its stamp
  // while the stamp vouches for the last reading), so a caller that wants
  // to follow the file asks this now and then and reads only when it moved.
  // An unreadable file leaves it where it was. Any thread.
  std::uint64_t Revision() const;

 private:
  // A text of the file and what it decodes to (an empty configuration, with
  // the error, when it does not).
  struct Decoded {
    std::string text;
    ConfigData cfg;
    std::optional<Error> error;
  };
  // One look at the file. No stamp: the text is what this store wrote last,
  // known to match the file only once it has been read back.
  struct Reading {
    bool exists = false;
    std::optional<base::files::FileStamp> stamp;
    bool settled = false;
    std::shared_ptr<const Decoded> decoded;
  };

  // The reading of a missing file.
  static const std::shared_ptr<const Reading>& missing();
  // The file as it is now. Needs no lock: any thread may call it, also
  // while a change writes.
  Result<std::shared_ptr<const Reading>> load() const;
  // Writes cfg in its written form, replacing the file (or a link's target)
  // in one step, mode 0600; creates missing directories. before_replace as
  // for base::files::WriteAtomic. The caller holds change_mu_.
  Status save(const ConfigData& cfg, const std::function<Status()>& before_replace);
  void remember(std::shared_ptr<const Reading> r) const;
  // Logs ERROR "Configuration file does not parse" for a reading of a
  // file that does not parse (not for a blank one), once for each new
  // state of the file: not again while the same text is read, again once
  // another text (or a good file, or none) was read in between. d is null
  // for a missing file.
  void noteReading(const std::shared_ptr<const Decoded>& d) const;
  // Whether the file is still as `seen` found it (still missing, when it
  // was).
  Result<bool> unchanged(const Reading& seen) const;
  // Whether `seen`, a blank or unparsable file, is to be waited for by a
  // change that began at `start`.
  bool halfWritten(const Reading& seen, std::chrono::system_clock::time_point start) const;
  // Moves an unparsable file out of the way and logs it.
  Status setAside(const Decoded& broken);

  template <typename T>
  std::optional<T> pick(T ConfigData::*field) const;
  std::string Credential(const char* env_name, std::string ConfigData::*field) const;

  std::filesystem::path path_;
  EnvLookup env_;
  Patience patience_;
  // Held by a change from its read to the end of its write; readers never
  // take it.
  std::mutex change_mu_;
  // The last reading; readers and changes replace it, held only to swap the
  // pointer.
  mutable std::mutex last_mu_;
  mutable std::shared_ptr<const Reading> last_;
  // Counts the readings whose content differs from the one before; guarded
  // by last_mu_.
  mutable std::uint64_t revision_ = 0;
  // The last unparsable text logged (noteReading); null once a good file,
  // a blank one or none was read.
  mutable std::mutex logged_mu_;
  mutable std::shared_ptr<const Decoded> logged_broken_;
};

// The configuration path: the home directory joined with ".zanto_config.json",
// or the bare file name when there is no home directory.
std::filesystem::path DefaultPath();

// The process-wide store at DefaultPath(), created on first use.
Store& Default();

template <typename T>
std::optional<T> Store::pick(T ConfigData::*field) const {
  auto r = load();
  if (!r) return std::nullopt;
  return (*r)->decoded->cfg.*field;
}

}  // namespace config

// The hub: registry and dispatcher of commands, with call counters.
//
// One Hub exists per process, shared by the HTTP server and the window.
// Register is called before serving starts (and again by the window before
// it restarts the server); it must not run while requests are served, so
// Process reads the registry without a lock. Process itself may be called
// from any number of threads at once: handlers run outside the hub's lock,
// which guards only the counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace hub {

using Params = base::json::Object;

// What a command answers: a result (absent for none), an error (absent on
// success), or both.
struct Outcome {
  std::optional<base::json::Value> result;
  std::optional<base::Error> error;
  // The print job the command made or found ({"id":N,"state":"..."}),
  // answered in the envelope's "job" when set.
  std::optional<base::json::Value> job;

  static Outcome Ok(base::json::Value v) { return {std::move(v), std::nullopt, std::nullopt}; }
  static Outcome Fail(base::Error e) { return {std::nullopt, std::move(e), std::nullopt}; }
  static Outcome Fail(std::string text) {
    return {std::nullopt, base::Error(std::move(text)), std::nullopt};
  }
};

using CommandFunc = std::function<Outcome(const Params& params, const std::string& payload)>;

// A check of a command's parameters (declared: the names its CommandMeta
// declares) before the command runs: an error is the command's answer, and
// the command does not run.
using InputCheck = std::function<std::optional<base::Error>(
    const std::optional<std::vector<std::string>>& declared, const Params& params)>;

// The queue a print job waits in: the jobs of one key (one printer's
// destination) run one at a time, in the order they came, and a printer
// that stops reading holds only its own jobs.
//
// The queue step is where a printing command works out its route (the
// printer, its destination, the key), from one read of the settings; run,
// when set, is the job bound to that route, and runs in place of the
// command's own run function (Process), so that the job carries its route
// to its turn and no step works it out again.
struct JobQueue {
  std::string key;      // empty: the job waits for no other
  std::string printer;  // the printer as the caller named it, for log lines
  CommandFunc run;      // unset: the command's own
};
using QueueFunc = std::function<JobQueue(const Params& params)>;

// Where the HTTP server runs a command. kMain: the main worker pool, for
// anything that may wait (a printer, a discovery, a process). kQuick: a
// small pool of its own, for commands that only read the hub's memory and
// the settings file, so they still answer while every main worker waits
// on a printer. kLoop: the server's event loop itself, for commands that
// only read the hub's memory: they take microseconds, less than handing
// them to a worker and back would cost, and nothing in them can wait.
enum class Lane { kMain, kQuick, kLoop };

// A print job kept in the journal, as its command prints it again.
struct KeptJob {
  std::int64_t id = 0;
  std::string printer;  // as the first request named it
  Params options;       // what the command recorded beside the bytes
  std::string bytes;    // the bytes as they went to the printer
};

// How a printing command prints one of its kept jobs again.
struct Reprint {
  // The queue a reprint of job waits in: the one the command's own job for
  // that printer waits in.
  std::function<JobQueue(const KeptJob& job)> queue;
  // Prints job.bytes again as a new job recording reprint_of = job.id;
  // request: the reprint's own parameters, whose job_key and wait apply to
  // the new job.
  std::function<Outcome(const KeptJob& job, const Params& request)> run;
};

struct CommandMeta {
  std::optional<std::vector<std::string>> param_names;  // nullopt: no parameters
  CommandFunc run;
  QueueFunc queue;  // unset: the command's jobs wait for no other
  hub::Lane lane = hub::Lane::kMain;
  // Set for a command that prints: its jobs are kept and can be printed
  // again.
  std::optional<hub::Reprint> reprint;
};

// Counters of handled commands. Every registered name is counted under its
// own key. Names that are not registered are counted under their own key
// too, up to kMaxUnknownNames distinct ones; calls of further unknown names
// are counted together under kOtherUnknown, so that callers cannot grow the
// counters (and the stats answer) without bound.
inline constexpr std::size_t kMaxUnknownNames = 256;
inline constexpr const char* kOtherUnknown = "(other unknown)";

struct Stats {
  std::int64_t Total = 0;
  std::map<std::string, std::int64_t> Commands;
  // {"total":N,"commands":{...}} with "total" first.
  base::json::Value ToJson() const;
};

class Hub {
 public:
  Hub(std::string companySlug, std::string hubID)
      : company_slug_(std::move(companySlug)), hub_id_(std::move(hubID)) {}
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The identity the hub was created with, replaced by the window when the
  // credentials are entered or changed. Commands take the credentials from
  // the configuration store, not from here. Safe from any thread: the
  // window writes while server threads run.
  void SetIdentity(std::string companySlug, std::string hubID);
  std::string CompanySlug() const;
  std::string HubID() const;

  // Stores meta under name, replacing an entry of that name.
  void Register(const std::string& name, CommandMeta meta);
  // The check every registered command's parameters pass first (none
  // unless set). Set, like Register, before serving starts.
  void SetInputCheck(InputCheck check) { input_check_ = std::move(check); }

  // Runs one command: logs it (parameters as LoggedParams shows them, the
  // payload by size only), dispatches it, counts it (see Stats) and logs the
  // outcome.
  // A name that is not registered fails with "unknown command: NAME".
  // input_fault, when set, says why the request's parameters may not be
  // what its sender meant (a body that is not valid JSON reads as none):
  // a missing-parameter error (ErrorKind::kMissingParameter) then ends
  // with it in parentheses, "missing required parameter: name (WHY)".
  // queue, when given, is what QueueOf answered for this job: its run, when
  // set, runs in place of the registered one.
  Outcome Process(const std::string& command, const Params& params, const std::string& payload,
                  const std::optional<base::Error>& input_fault = std::nullopt,
                  const JobQueue* queue = nullptr);

  // The queue a job of command with params waits in: its CommandMeta's
  // queue, or none (also for a name that is not registered, and when the
  // queue function fails). Safe from any thread.
  JobQueue QueueOf(const std::string& command, const Params& params) const;

  // The lane command runs in (CommandMeta::lane); kMain for a name that is
  // not registered. Safe from any thread.
  Lane LaneOf(const std::string& command) const;

  // True when command prints (its CommandMeta has a reprint hook). Safe
  // from any thread.
  bool Prints(const std::string& command) const { return ReprintOf(command) != nullptr; }
  // The reprint hook of command; nullptr when it does not print or is not
  // registered. Valid while the registry is unchanged.
  const Reprint* ReprintOf(const std::string& command) const;

  // A copy of the counters.
  Stats GetStats() const;
  // The fleet connection's state as hub_info answers it, from the function
  // that SetBrokerState gave (the broker's commands set it); null without
  // one. Set, like Register, before serving starts.
  void SetBrokerState(std::function<base::json::Value()> state) {
    broker_state_ = std::move(state);
  }
  base::json::Value BrokerState() const { return broker_state_ ? broker_state_() : nullptr; }
  // Each registered name with its declared parameters.
  std::map<std::string, std::optional<std::vector<std::string>>> ListCommands() const;

 private:
  Outcome SendCommand(const std::string& command, const Params& params, const std::string& payload,
                      const JobQueue* queue);

  mutable std::mutex mu_;  // guards stats_ and unknown_names_
  Stats stats_;
  std::size_t unknown_names_ = 0;   // distinct unknown names in stats_
  mutable std::mutex identity_mu_;  // guards company_slug_ and hub_id_
  std::string company_slug_;
  std::string hub_id_;
  std::map<std::string, CommandMeta> registry_;
  InputCheck input_check_;
  std::function<base::json::Value()> broker_state_;
};

// The stable word a caller acts on for a failed command, answered beside
// its text as the envelope's "code": unknown_printer, printer_unreachable,
// invalid_parameter, missing_parameter, payload_invalid, timeout,
// not_supported, busy or internal. Taken from the outermost error of e's
// chain whose kind names one (a wrapped cause still tells); "internal"
// when none does.
std::string_view ErrorCode(const base::Error& e);

// A parameter named "password" shows kMaskedPassword in every echo and
// log line.
inline constexpr const char* kMaskedPassword = "***";
void MaskPassword(Params& params);

// The parameter map as logged: the password masked, and
// what carries a receipt or a document logged by its size only, as
// payloads are ("%d bytes"): "content" always, any other value once its
// text (a string's bytes, else its JSON) is longer than kLoggedValueBytes.
// A log line then holds neither customers' orders nor megabytes of data.
inline constexpr std::size_t kLoggedValueBytes = 1024;
base::json::Value LoggedParams(const Params& params);

// How a payload (or content) is logged: "" when empty, else "%d bytes".
std::string PayloadPreview(std::string_view payload);

}  // namespace hub

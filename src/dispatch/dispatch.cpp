#include "dispatch/dispatch.h"

#include <algorithm>
#include <future>
#include <list>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "dispatch/executor.h"
#include "dispatch/queues.h"

namespace dispatch {
using base::json::Object;
using base::json::Value;
namespace log = base::log;

namespace {

// Compares without an early exit, so the time taken does not tell how much
// of a guessed token was right.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// The body as "raw_input" echoes it: as sent, unless it may hold a
// password (its parameters have one, or the word appears anywhere, as in
// a "params" member that a later one replaced): then the body as parsed,
// written afresh with the password of its parameters masked. A body that
// is not a JSON object is echoed as sent: it gave the command no
// parameters at all. nullopt: as sent (no copy of a large body is made).
std::optional<std::string> MaskedBody(const hub::Params& params, const std::string& body) {
  if (!params.contains("password") && body.find("password") == std::string::npos)
    return std::nullopt;
  auto doc = base::json::Parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  Object& o = doc->as_object();
  if (auto it = o.find("params"); it != o.end() && it->second.is_object()) {
    hub::MaskPassword(it->second.as_object());
  }
  return base::json::Encode(*doc);
}

// The jobs that have started, by owner (RunningFor).
struct Started {
  std::mutex mu;
  std::list<std::pair<const void*, Running>> jobs;
};
Started& StartedJobs() {
  static Started* started = new Started;  // never freed: jobs may run to the process's end
  return *started;
}

}  // namespace

// One call on its way: from Submit to its caller's one answer.
struct Job : std::enable_shared_from_this<Job> {
  Job(hub::Hub& h, Call c, std::shared_ptr<Caller> who)
      : hub(h), call(std::move(c)), caller(std::move(who)) {
    std::lock_guard lock(caller->left_mu_);  // a caller may hand in one job after another
    caller->waiting_.reset();
    caller->left_.reset();
  }

  hub::Hub& hub;
  Call call;
  std::shared_ptr<Caller> caller;
  CommandInput input;
  hub::JobQueue queue;   // its route, worked out once (hub::JobQueue)
  std::string printer;   // of its queue, for log lines
  std::string wait_key;  // its printer's queue, set once before it joins it
  bool handed_off = false;

  bool Draining() const { return call.draining != nullptr && call.draining->load(); }

  // Where the job runs: its input read, its printer's turn taken.
  void Prepare() {
    input = call.input ? std::move(*call.input) : ReadCommandInput(call.body);
    call.input.reset();
    if (call.may_repeat && hub.Prints(call.command) && !HasJobKey()) return Refuse();
    queue = hub.QueueOf(call.command, input.params);
    if (queue.key.empty()) return Turn(true);
    printer = queue.printer;
    handed_off = true;  // it may run on the thread that frees the printer
    // The key apart: the turn releases the job's queue while the printer's
    // queue still runs on by its key, and Left reads it from another
    // thread.
    wait_key = queue.key;
    const std::string key = wait_key;
    {
      std::lock_guard lock(caller->left_mu_);
      caller->waiting_ = weak_from_this();
    }
    PrinterQueues().Run(
        key, [self = shared_from_this()](bool run) { self->Turn(run); }, call.owner, this);
    // A job that reached its queue only after its owner's drain dropped the
    // waiting ones (it was on its way to a worker then) is dropped as they
    // were; so is one whose caller left meanwhile.
    if (Draining()) PrinterQueues().DropWaiting(call.owner);
    Withdraw(key);
  }

  // Takes the job out of its queue and drops it, if its caller has left
  // and it still waits there (Caller::Left). Whoever takes it, this or its
  // turn, is the one that ends it.
  void Withdraw(const std::string& key) {
    std::optional<std::string> reason;
    {
      std::lock_guard lock(caller->left_mu_);
      reason = caller->left_;
    }
    if (!reason) return;
    if (PrinterQueues().Take(key, this)) Drop(*reason);
  }

  bool HasJobKey() const {
    auto key = input.params.find("job_key");
    return key != input.params.end() && key->second.is_string() && !key->second.as_string().empty();
  }

  void Refuse() {
    log::Error("Command refused", {{"cmd", call.command}, {"error", kJobKeyRequired}});
    Answer a{hub::Outcome::Fail(base::Error(kJobKeyRequired, base::ErrorKind::kMissingParameter)),
             {}};
    a.envelope = Envelope(call.command, std::move(input.params), a.outcome, call.body);
    caller->Answer(std::move(a));
  }

  // The job's turn: it runs, unless it was dropped from its queue, its
  // owner is draining, or its caller has gone.
  void Turn(bool run) {
    if (!run || Draining()) return Drop("shutting down");
    if (handed_off) {
      if (auto gone = caller->Gone()) return Drop(*gone);
    }
    std::list<std::pair<const void*, Running>>::iterator started;
    if (call.owner != nullptr) {
      Started& s = StartedJobs();
      std::lock_guard lock(s.mu);
      started = s.jobs.emplace(s.jobs.end(), call.owner, Running{call.command, printer});
    }
    Answer a;
    a.outcome = hub.Process(call.command, input.params, input.payload, input.body_fault, &queue);
    queue = {};                         // what its route held
    std::string().swap(input.payload);  // before the echo of the body is made
    a.envelope = Envelope(call.command, std::move(input.params), a.outcome, call.body);
    std::string().swap(call.body);  // echoed; not needed again
    if (call.owner != nullptr) {
      Started& s = StartedJobs();
      std::lock_guard lock(s.mu);
      s.jobs.erase(started);
    }
    caller->Answer(std::move(a));
  }

  // A job that is not run: logged, and its caller told.
  void Drop(std::string_view reason) {
    log::Warn("Job dropped",
              {{"cmd", call.command}, {"printer", printer}, {"reason", std::string(reason)}});
    caller->Dropped(reason);
  }
};

void Caller::Left(std::string_view reason) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(left_mu_);
    left_ = std::string(reason);
    job = waiting_.lock();
  }
  if (job) job->Withdraw(job->wait_key);
}

Response TextResponse(int status, std::string_view text) {
  return Response{status, "text/plain; charset=utf-8", std::string(text) + "\n"};
}

std::string_view TrimOWS(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool CheckToken(const config::Store& store, std::string_view authorization) {
  std::string token = store.GetHubToken();
  if (token.empty()) return false;
  std::string_view v = TrimOWS(authorization);
  constexpr std::string_view kScheme = "bearer";
  if (v.size() <= kScheme.size() || !base::EqualFold(v.substr(0, kScheme.size()), kScheme) ||
      (v[kScheme.size()] != ' ' && v[kScheme.size()] != '\t'))
    return false;
  return ConstantTimeEqual(TrimOWS(v.substr(kScheme.size())), token);
}

std::optional<std::uint64_t> LogThrottle::Note(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (written_ && now - last_ < interval_) {
    ++unwritten_;
    return std::nullopt;
  }
  written_ = true;
  last_ = now;
  return std::exchange(unwritten_, 0);
}

bool AdmitToken(const config::Store& store, std::string_view authorization, std::string_view remote,
                LogThrottle& auth_failures) {
  if (CheckToken(store, authorization)) return true;
  if (auto suppressed = auth_failures.Note(LogThrottle::Clock::now())) {
    log::Warn("Authentication failed", {{"remote", std::string(remote)},
                                        {"suppressed", static_cast<std::int64_t>(*suppressed)}});
  }
  return false;
}

CommandInput ReadCommandInput(const std::string& body) {
  CommandInput in;
  auto doc = base::json::Parse(body);
  if (!doc && body.find_first_not_of(" \t\r\n") != std::string::npos) {
    const base::Error& e = doc.error();
    in.body_fault =
        base::Error::Wrap("the request body is not valid JSON", e.cause() ? *e.cause() : e);
  }
  if (!doc || !doc->is_object()) return in;
  Object& o = doc->as_object();
  // A parameter sent beside "params" ({"name":"till","payload":..}) is not
  // read: a missing-parameter answer then says where it belongs.
  for (const auto& [key, value] : o) {
    if (key != "params" && key != "payload") {
      in.body_fault = base::Error("parameters go inside \"params\"");
      break;
    }
  }
  if (auto it = o.find("params"); it != o.end() && it->second.is_object())
    in.params = std::move(it->second.as_object());
  if (auto it = o.find("payload"); it != o.end() && it->second.is_string())
    in.payload = std::move(it->second.as_string());
  return in;
}

Response Envelope(const std::string& command, hub::Params params, const hub::Outcome& out,
                  const std::string& body) {
  // {"code":..,"error":..,"input":{"command":..,"params":..,"raw_input":..},"job":..,"output":..}
  // written piece by piece, keys in their sorted order, so that the body is
  // echoed straight from where it lies rather than from a copy.
  Response r{200, "application/json", {}};
  std::string& s = r.body;
  s.reserve(body.size() + body.size() / 8 + 256);
  s += '{';
  if (out.error) {
    s += "\"code\":";
    base::json::EncodeStringTo(s, hub::ErrorCode(*out.error));
    s += ",\"error\":";
    base::json::EncodeStringTo(s, out.error->text());
    s += ',';
  }
  // Never echoed: the password, in "params" as in "raw_input".
  std::optional<std::string> masked_body = MaskedBody(params, body);
  hub::MaskPassword(params);
  s += "\"input\":{\"command\":";
  base::json::EncodeStringTo(s, command);
  s += ",\"params\":";
  base::json::EncodeTo(s, Value(std::move(params)));
  s += ",\"raw_input\":";
  base::json::EncodeStringTo(s, masked_body ? *masked_body : body);
  s += '}';
  if (out.job) {
    s += ",\"job\":";
    base::json::EncodeTo(s, *out.job);
  }
  s += ",\"output\":";
  if (out.result) {
    base::json::EncodeTo(s, *out.result);
  } else {
    base::json::EncodeTo(s, out.error ? Value(out.error->text()) : Value());
  }
  s += "}\n";
  return r;
}

Executor* WorkersFor(hub::Lane lane, std::size_t body_bytes) {
  // Process-wide: a long command of a server the window has since replaced
  // still counts against the same bound.
  static Executor main(kCommandWorkers, kWorkerLinger, kWorkerSpin);
  static Executor quick(kQuickWorkers, kWorkerLinger, kWorkerSpin);
  if (lane == hub::Lane::kLoop && body_bytes <= kLoopBodyBytes) return nullptr;
  return lane == hub::Lane::kMain ? &main : &quick;
}

void Submit(hub::Hub& hub, Call call, std::shared_ptr<Caller> caller) {
  const std::size_t body_bytes = call.input ? call.input->payload.size() : call.body.size();
  Executor* pool = WorkersFor(hub.LaneOf(call.command), body_bytes);
  auto job = std::make_shared<Job>(hub, std::move(call), std::move(caller));
  if (pool == nullptr) return job->Prepare();
  job->handed_off = true;
  job->caller->HandedOff();
  // With no thread at all the job is dropped.
  if (!pool->Run([job] { job->Prepare(); })) job->Drop("no worker thread");
}

Answer Await(hub::Hub& hub, Call call) {
  struct Waiter : Caller {
    std::promise<dispatch::Answer> done;
    std::string command;
    std::optional<std::string> Gone() override { return std::nullopt; }
    void Answer(dispatch::Answer a) override { done.set_value(std::move(a)); }
    void Dropped(std::string_view reason) override {
      dispatch::Answer a{hub::Outcome::Fail(std::string(reason)), {}};
      a.envelope = Envelope(command, {}, a.outcome, "");
      done.set_value(std::move(a));
    }
  };
  auto waiter = std::make_shared<Waiter>();
  waiter->command = call.command;
  std::future<Answer> answer = waiter->done.get_future();
  Submit(hub, std::move(call), waiter);
  return answer.get();
}

std::size_t DropWaiting(const void* owner) { return PrinterQueues().DropWaiting(owner); }

std::vector<Running> RunningFor(const void* owner) {
  std::vector<Running> found;
  Started& s = StartedJobs();
  std::lock_guard lock(s.mu);
  for (const auto& [o, r] : s.jobs)
    if (o == owner) found.push_back(r);
  return found;
}

}  // namespace dispatch

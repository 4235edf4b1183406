// One way through the hub: every command, whoever asks (an HTTP request, a
// broker message, the window's Reprint), goes in here as a Call and comes
// out as one of three answers to its Caller: it has gone, here is the
// answer, or the job was dropped and why.
//
// The path of a call (Submit):
//  1. The lane its command registered (hub::Lane) picks where it runs: a
//     loop command with a small body at once on the thread it arrived on,
//     any other on a worker of its lane's pool (WorkersFor).
//  2. There the body is read (params and payload; ReadCommandInput), a
//     printing command from a caller that may deliver twice is refused
//     without a job key (kJobKeyRequired), and a print job joins its
//     printer's queue (hub::Hub::QueueOf, PrinterQueues) without holding
//     the worker.
//  3. When its turn comes the caller is asked whether it has gone; then
//     hub::Hub::Process runs it and the envelope is made, and the caller is
//     given both (Answer). A job that does not run is logged WARN "Job
//     dropped" with cmd, printer and reason, and the caller is told
//     (Dropped).
//
// Threads, the whole process's story:
//  - The HTTP server's event loop (one thread, Server::ListenAndServe)
//    reads requests and runs loop commands; it never waits on a printer.
//  - The quick pool (kQuickWorkers) runs the commands of the quick lane and
//    loop commands with a large body; the main pool (kCommandWorkers) runs
//    all the others. One worker of each stays awake a little after a
//    command (kWorkerSpin), so a till's next receipt finds it awake. Both
//    are process-wide, shared by every server, the broker connection and
//    the window, so a server the window replaced still counts against the
//    same bound.
//  - The printer queues (PrinterQueues) hold no thread: a job whose printer
//    is busy waits, and the thread that finishes the job before it runs it
//    next. So Caller's members and the command run on whichever worker
//    frees the printer.
//  - The job journal's flusher (jobs::Journal) writes records on its own
//    thread; commands only hand records to it.
//  - The broker connection's thread (broker::Connection) reads messages and
//    runs loop commands; its others go to the pools like HTTP's.
//  - The window's tasks (gui) run on threads of their own and wait there
//    for the answer (Await).
// Every function here may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "hub/hub.h"

namespace dispatch {

// A plain HTTP response, as the endpoint answers it (the broker publishes
// its body and status).
// Header fields beyond those every answer has, name and value.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A 204 is written without Content-Type and Content-Length.
struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string allow;  // the Allow header of a 405; empty: none
  Headers headers;    // written after the others, in order
};

// Canned refusals and router answers: text and a line feed, as
// "text/plain; charset=utf-8".
Response TextResponse(int status, std::string_view text);

// v without the spaces and tabs around it (HTTP's optional white space).
std::string_view TrimOWS(std::string_view v);

// True when authorization is the scheme "Bearer" (in any letter case, as
// HTTP's schemes are), white space, and the current hub token, byte for
// byte (compared in constant time), and the token is not empty. The token
// is read from store on every call, so a new token applies at once.
bool CheckToken(const config::Store& store, std::string_view authorization);

// Keeps a repeated log line to one every interval (5 seconds unless told):
// Note counts one event and says whether a line is due for it.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(5)) : interval_(interval) {}
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  // A line is due for the first event and for the first one a whole
  // interval after the last line; it then answers how many events since
  // that line went unwritten. nullopt: the event is only counted. Events
  // after the last line are told only with the next line. Thread-safe.
  std::optional<std::uint64_t> Note(Clock::time_point now);

 private:
  std::mutex mu_;
  const Clock::duration interval_;
  bool written_ = false;
  Clock::time_point last_{};
  std::uint64_t unwritten_ = 0;
};

// The token step of every caller: CheckToken, and on a refusal a throttled
// WARN "Authentication failed" with remote (whatever names the caller) and
// suppressed (the failures since the last such line that were not logged),
// as often as auth_failures lets it; the Authorization value is never
// logged.
bool AdmitToken(const config::Store& store, std::string_view authorization, std::string_view remote,
                LogThrottle& auth_failures);

// A command's input: params and payload taken out of a JSON body (a body
// that is not a JSON object gives none), or given whole.
struct CommandInput {
  hub::Params params;
  std::string payload;
  // Set when the body is not valid JSON (and not empty): "the request body
  // is not valid JSON: line L, column C: WHAT"; or when it is an object
  // with keys beside "params" and "payload": "parameters go inside
  // \"params\"". Handed to Hub::Process, which adds it to a
  // missing-parameter answer.
  std::optional<base::Error> body_fault;
};
CommandInput ReadCommandInput(const std::string& body);

// The envelope {"error":..,"input":{..},"job":..,"output":..} of an
// outcome; body is echoed as "raw_input". Every road's answer (HTTP, the
// broker's replies, the window) is written here, and none echoes a
// password: "params" shows it as "***", and a body that may hold one is
// echoed as its JSON written afresh with that mask.
Response Envelope(const std::string& command, hub::Params params, const hub::Outcome& out,
                  const std::string& body);

// The text refusing a printing command without a job key from a caller
// that may deliver a call twice (the broker): only the key makes the
// second delivery print nothing.
inline constexpr const char* kJobKeyRequired =
    "missing required parameter: job_key (commands that print need a job key over the broker, "
    "since the broker may deliver a message twice)";

// Commands run on process-wide worker pools, in the lane their command
// registered (hub::Lane). The main pool runs up to kCommandWorkers commands
// at once: a print may wait minutes on a printer, and a till rarely has
// more than a handful of jobs at once, so 64 leaves room for dozens of
// stuck prints while bounding the threads a flood can cost. Past the
// bound, commands wait in the order they came. Commands of the quick lane
// run on a small pool of their own, so they still answer while every main
// worker waits on a printer; so does a loop command whose body is too
// large to decode where it arrived.
inline constexpr int kCommandWorkers = 64;
inline constexpr int kQuickWorkers = 4;
// A worker that finished a command stays awake (yielding its core) for
// kWorkerSpin before it sleeps, one per pool at a time: a till's next
// receipt, sent as soon as the last one is answered, then starts at once
// instead of after a thread's wake-up. Idle workers end after kWorkerLinger.
inline constexpr std::chrono::microseconds kWorkerSpin{500};
inline constexpr std::chrono::milliseconds kWorkerLinger{30000};
// The largest body a loop command is run with where it arrived.
inline constexpr std::size_t kLoopBodyBytes = 64 * 1024;

class Executor;
// The pool that runs a command of lane with a body of body_bytes; nullptr:
// it runs at once where it arrived.
Executor* WorkersFor(hub::Lane lane, std::size_t body_bytes);

// One command as asked.
struct Call {
  std::string command;
  // The request body as sent: read into params and payload where the job
  // runs, and echoed in the envelope. Released once the envelope is made.
  std::string body;
  // Set: the input given whole (the window); body is then only echoed.
  std::optional<CommandInput> input;
  // The caller may deliver the same call twice (the broker): a printing
  // command (hub::Hub::Prints) without a job_key is then refused with an
  // envelope carrying kJobKeyRequired, logged ERROR "Command refused" with
  // cmd and error, and not counted by the hub.
  bool may_repeat = false;
  // Who hands the job in, for DropWaiting(owner) and RunningFor(owner);
  // only compared. nullptr: nobody asks.
  const void* owner = nullptr;
  // Set by an owner that shuts down (a server's drain): once it is true a
  // job not yet started is dropped ("shutting down") instead of run, and
  // one that reaches its queue afterwards is dropped at once.
  const std::atomic<bool>* draining = nullptr;
};

// The answer of a command that ran: its outcome and its envelope.
struct Answer {
  hub::Outcome outcome;
  Response envelope;
};

struct Job;

// Who asked. Submit keeps the caller alive until it has been given its one
// answer (Answer or Dropped); the members are called on the thread that
// runs the job (see the threading story above) and must not wait on it.
class Caller {
 public:
  virtual ~Caller() = default;
  // Told by the caller itself, on any thread, once it knows nobody waits
  // for the answer of the job it handed in (its socket was reset): a job
  // still waiting in its printer's queue is dropped now, on this thread
  // (logged "Job dropped" with reason, its request freed, Dropped called);
  // one that has started, or that has not reached its queue yet, is not
  // touched, and its turn asks Gone as always. Once per job at most, while
  // it is out; never from inside the caller's own members.
  void Left(std::string_view reason);

  // Called on the arriving thread, before Submit returns, when the job is
  // handed to another thread: the caller lets go of what it shares with
  // that thread (the HTTP loop flushes its log lines, lifts its deadlines).
  virtual void HandedOff() {}
  // Asked once, when the job's turn has come, for a job that was handed to
  // another thread: why nobody waits for its answer any more ("the caller
  // has gone", "the message expired"), or nullopt to run it now. A job run
  // where it arrived is not asked.
  virtual std::optional<std::string> Gone() = 0;
  // The command ran (or was refused before it reached the hub).
  virtual void Answer(dispatch::Answer answer) = 0;
  // The job was dropped unrun, for reason; already logged "Job dropped".
  virtual void Dropped(std::string_view reason) = 0;

 private:
  friend struct Job;
  // The job handed in last, once it waits in its queue, and why its caller
  // left (Left); guarded by left_mu_.
  std::mutex left_mu_;
  std::weak_ptr<Job> waiting_;
  std::optional<std::string> left_;
};

// The one entry: runs call in its lane and, for a print job, in its
// printer's turn, and tells caller how it ended. Returns as soon as the job
// is handed off (or, run where it arrived, once it has run).
void Submit(hub::Hub& hub, Call call, std::shared_ptr<Caller> caller);

// Submit, and waits on this thread for the end: the window's tasks, a
// request given whole. A dropped job answers an outcome failing with the
// reason (and the envelope of that failure). Not for a thread of the
// pools, which a waiting job could need.
Answer Await(hub::Hub& hub, Call call);

// Drops the jobs owner handed in that wait in a printer's queue (each is
// logged and told Dropped "shutting down"); the count dropped.
std::size_t DropWaiting(const void* owner);

// The jobs of owner that have started and not yet finished, for the log
// line of a job cut short.
struct Running {
  std::string command;
  std::string printer;
};
std::vector<Running> RunningFor(const void* owner);

}  // namespace dispatch

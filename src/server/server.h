// The HTTP command endpoint: "POST /commands/{command}".
//
// A request must carry "Authorization: Bearer <hub token>"; the token is
// read from the configuration store on every request, so a new token applies
// at once. The JSON body's "params" and "payload" go to Hub::Process and the
// answer is the JSON envelope {"error":..,"input":{..},"output":..}.
//
// Threads: every connection is a session on an event loop (Asio), run by
// one thread at a time; an idle or slow connection holds a socket and a
// small buffer, never a thread. Only an authorised, complete request is
// run: a loop command (IsLoopCommand) on the loop at once, any other on a
// worker thread (bounded pools, see kCommandWorkers), whose answer is
// written by the event loop again. A main command runs on the thread that
// read it, and the loop moves on to another worker meanwhile (not on
// Windows, where the loop stays on its thread).
// A print job waits in its printer's queue (hub::Hub::QueueOf) without
// holding a worker, so one stuck printer delays only its own jobs. A job
// whose caller has closed the connection before the job starts is dropped
// unrun, answered nowhere and logged "Job dropped".
// ListenAndServe returns once serving has ended, without waiting for
// commands still running. Shutdown may be called from any thread, also before
// ListenAndServe has started; it closes the listener and every open
// connection at once. A Server serves once; a closed one is not reused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "hub/hub.h"

namespace server {

using base::Error;
using base::Status;

struct Limits {
  // Largest request body accepted; larger ones are refused with 413.
  std::size_t max_body = 64 * 1024 * 1024;
  // A new or kept-alive connection must deliver a request head within this.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // The body may pause at most this long between two pieces.
  std::chrono::milliseconds body_idle_timeout = std::chrono::seconds(60);
  // The whole body must arrive within this, counted from the end of the
  // head: 64 MiB (a large font, base64-encoded) still fits at about
  // 600 kbit/s, while a sender trickling a byte a minute is let go.
  std::chrono::milliseconds body_timeout = std::chrono::minutes(15);
  // Writing a response may take at most this long in all,
  std::chrono::milliseconds write_timeout = std::chrono::minutes(5);
  // and the peer must take some of it within this: a caller that stops
  // reading its answer does not hold it in memory for minutes.
  std::chrono::milliseconds write_idle_timeout = std::chrono::seconds(30);
  // Connections open at once; a connection past it is answered 503 with
  // "Connection: close" (when the socket takes it at once) and closed.
  // Room for a shop's clients and a thousand stray idle sockets besides;
  // each open connection costs a descriptor and a few KiB.
  std::size_t max_connections = 2048;
  // Connections open at once from one peer address (IPv4 or IPv6, port
  // aside); one more is refused as one past max_connections is. A web
  // service keeps a handful of keep-alive connections, so 64 is ample,
  // while one host alone cannot take the whole cap. Only new connections
  // are refused: one already open is never closed for a newer one.
  std::size_t max_per_peer = 64;
  // While the server is crowded (a new connection, counted in, makes at
  // least three quarters of max_connections open), that connection must
  // send its first request head within this instead of head_timeout, so
  // that sockets which send nothing cannot hold the door for long. Fixed
  // when the connection starts: connections already waiting keep their
  // deadline, and later requests on a kept-alive one get head_timeout.
  std::chrono::milliseconds crowded_head_timeout = std::chrono::seconds(5);
};

// The largest request head: request line, fields and the blank line, line
// ends included. One byte more is answered 431.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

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

// Commands run on process-wide worker pools shared by every Server. The
// main pool runs up to kCommandWorkers commands at once (and has one thread
// more, for the event loop, which runs there too): a print may wait minutes
// on a printer, and a till rarely has more than a handful of jobs at once,
// so 64 leaves room for dozens of stuck prints while bounding the threads a
// flood can cost. Past the bound, commands wait in the order they came.
// Commands that only read the hub's memory and the settings file (ping,
// whodis, stats, list_commands and the printer-settings commands; see
// IsQuickCommand) run on a small pool of their own, so they still answer
// while every main worker waits on a printer.
inline constexpr int kCommandWorkers = 64;
inline constexpr int kQuickWorkers = 4;
bool IsQuickCommand(std::string_view command);
// Commands that read only the hub's memory (ping, stats, list_commands) run
// on the event loop itself: they take microseconds, less than handing them
// to a worker and back would cost, and nothing in them can wait.
bool IsLoopCommand(std::string_view command);

// A plain HTTP response, as the endpoint answers it.
struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string allow;  // the Allow header of a 405; empty: none
};

// What the request path needs of a request's head.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::string_view authorization;  // the first Authorization value; empty: none
  // Transfer-Encoding absent, or exactly "chunked". Any other coding leaves
  // the body's length unknown: 400.
  bool framing_ok = true;
  std::optional<std::uint64_t> content_length;
  std::string_view remote;  // "ip:port" of the peer
};

// The first step of every request, on the head alone: either the command to
// run, or the answer that ends the request (404, 405, 400 for a framing it
// cannot read, 401, 413 for a declared length past max_body). An admitted
// request is logged INFO "HTTP request" with method, command and remote. A
// 401 is logged WARN "Authentication failed" with remote and suppressed
// (the failures since the last such line that were not logged), as often as
// auth_failures lets it; the Authorization value is never logged. Nothing
// else is logged here.
struct Admission {
  std::optional<std::string> command;  // set: read the body and run it
  Response refusal;                    // otherwise: answer this
};
Admission Admit(const config::Store& store, const RequestHead& head, std::size_t max_body,
                LogThrottle& auth_failures);

// How long started jobs may take to finish after a shutdown signal (Drain),
// well within the time service managers give a stopping program.
inline constexpr std::chrono::seconds kShutdownGrace{10};

// The text of the error that ListenAndServe returns after Shutdown.
inline constexpr std::string_view kServerClosed = "http: Server closed";
bool IsServerClosed(const Error& e);

// True when ListenAndServe failed because the address is taken: another
// program, most likely another hub, already listens on that port.
bool IsAddressInUse(const Error& e);
// The operator's words for that failure on addr ("host:port"): "Port 5000
// on 0.0.0.0 is in use: is another hub running?"
std::string AddressInUseText(const std::string& addr);

// host unchanged when it holds a colon (the port is then ignored), else
// "host:port".
std::string NormalizeAddr(const std::string& host, std::int64_t port);

class Server {
 public:
  static std::unique_ptr<Server> New(hub::Hub& hub, config::Store& store = config::Default(),
                                     Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  hub::Hub& Hub;

  // Listens on addr ("host:port"; "[v6]:port" for IPv6) and serves until
  // Shutdown or a failure. Logs "Starting server". Returns the error that
  // ended it: kServerClosed after Shutdown, otherwise why listening failed.
  Status ListenAndServe(const std::string& addr);
  // Closes the listener and every connection now; a later ListenAndServe
  // returns kServerClosed at once. Waits until the connections are closed
  // (unless called from a command's own thread, which must not wait on it).
  Status Shutdown();
  // The orderly end on a shutdown signal: stops accepting, closes every
  // connection that has no command running, drops the print jobs that wait
  // in a queue (logged "Job dropped"), and lets the commands that have
  // started finish within grace, answering each with "Connection: close".
  // Then logs each command still running ("Job cut short", with its printer)
  // and ends like Shutdown. Returns once that is done; called from any
  // thread but a command's own.
  Status Drain(std::chrono::milliseconds grace);
  // Waits until every connection's thread has ended, the commands they
  // ran included. After Shutdown this is bounded by the longest command
  // still running; for an orderly end where that matters (tests).
  void WaitConnectionsEnded();
  // The address actually listened on ("127.0.0.1:5000"), empty when not
  // listening. Useful with port 0.
  std::string Addr() const;

  // Answers one complete request without a socket (no keep-alive, no
  // time-outs): the same Admit and HandleCommand that the connections run.
  Response ServeHTTP(std::string_view method, std::string_view target,
                     std::string_view authorization, const std::string& body,
                     const std::string& remote);
  // Connections open now (including those whose command is running).
  std::size_t OpenConnections() const;

  // The pieces of a request.
  struct Route {
    enum Kind { kCommand, kNotFound, kMethodNotAllowed } kind;
    std::string command;  // for kCommand: the decoded path segment
  };
  static Route Match(std::string_view method, std::string_view target);
  // True when authorization is "Bearer " and the current hub token, byte for
  // byte (compared in constant time), and the token is not empty.
  bool Authorized(std::string_view authorization) const;

  struct Core;  // the running server's shared state

 private:
  Server(hub::Hub& hub, config::Store& store, Limits limits)
      : Hub(hub), store_(store), limits_(limits) {}

  config::Store& store_;
  Limits limits_;
  mutable std::mutex mu_;  // guards core_ and closed_
  std::shared_ptr<Core> core_;
  bool closed_ = false;

  LogThrottle auth_failures_;  // of ServeHTTP; connections have their own
};

// The token check and the command step of a request, usable without a
// Server: connections run them after the Server object may be gone.
bool CheckToken(const config::Store& store, std::string_view authorization);
Response HandleCommand(hub::Hub& hub, const std::string& command, const std::string& body);

// The command step in two halves, as connections run it: the body read
// (params and payload taken out of it; a body that is not a JSON object
// gives none), then the command run and its envelope written. The payload
// is released before the envelope is made, so a large body is held about
// twice at most: once as sent, once as its payload or its echo.
struct CommandInput {
  hub::Params params;
  std::string payload;
  // Set when the body is not valid JSON (and not empty): "the request body
  // is not valid JSON: line L, column C: WHAT"; handed to Hub::Process.
  std::optional<base::Error> body_fault;
};
CommandInput ReadCommandInput(const std::string& body);
Response RunCommand(hub::Hub& hub, const std::string& command, CommandInput input,
                    const std::string& body);

// Canned refusals and router answers.
Response TextResponse(int status, std::string_view text);

}  // namespace server

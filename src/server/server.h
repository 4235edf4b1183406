// The HTTP command endpoint: "POST /commands/{command}".
//
// A request must carry "Authorization: Bearer <hub token>"; the token is
// read from the configuration store on every request, so a new token applies
// at once. The JSON body's "params" and "payload" go to Hub::Process and the
// answer is the JSON envelope {"error":..,"input":{..},"output":..}.
//
// A request passes three parts: the listener (server.cpp: the connection
// cap, shutdown and drain) takes the connection, a session (session.h) reads
// its requests and writes the answers, and the request path (request.h)
// admits each request and runs its command.
//
// Threads: every connection is a session on an event loop (Asio), which
// the thread of ListenAndServe runs; an idle or slow connection holds a
// socket and a small buffer, never a thread. Only an authorised, complete
// request is run, in the lane its command registered (hub::Lane): a loop
// command on the loop at once, any other on a worker thread (bounded pools,
// see dispatch::WorkersFor), which writes what the socket takes of its
// answer and leaves the rest to the loop.
// A print job waits in its printer's queue (hub::Hub::QueueOf; the
// process's one set, dispatch::PrinterQueues) without holding a worker, so
// one stuck printer delays only its own jobs. The path past the head is
// dispatch's (dispatch.h), shared with the broker and the window.
//
// A caller that leaves while its job waits (for a worker or its printer)
// is let go at once: its connection is closed and no longer counted against
// any limit, and the job is dropped unrun (logged "Job dropped", reason
// "the caller has gone"): at once when it waits in its printer's queue
// (dispatch::Caller::Left), its request freed with it; when its turn comes
// when it still waited for a worker (dispatch asks Gone then). Leaving
// means a reset, or a close of a caller that no longer reads. A half-close
// is not leaving: a caller that sent its whole request and then shut its
// sending side (shutdown(SHUT_WR), as `nc -N` and socat do) still reads, and
// gets its answer with "Connection: close". From the socket the two look
// alike (an end of stream), so to an HTTP/1.1 caller the hub then writes an
// interim answer, "HTTP/1.1 100 Continue" and a blank line, which every
// HTTP/1.1 client must take before the final one: a half-closed caller
// takes it; a closed socket's system answers it with a reset, and the
// caller is let go. HTTP/1.0 has no interim answers: an HTTP/1.0 caller's
// end of stream keeps its job, which runs and is answered when its turn
// comes. A job whose turn comes before any of this could be told runs
// unless the connection has been reset by then.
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
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "hub/hub.h"
#include "server/auth_penalty.h"

namespace dispatch {
struct Response;    // dispatch.h
class LogThrottle;  // dispatch.h
}  // namespace dispatch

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
  // Connections open at once. A new connection past it closes the oldest
  // connection that has not yet sent a request with the right token, to
  // take its place: sockets that never proved anything cannot keep out a
  // client that did. When every open connection has, the new one is
  // answered 503 with "Connection: close" (when the socket takes it at
  // once) and closed. Room for a shop's clients and a thousand stray idle
  // sockets besides; each open connection costs a descriptor and a few KiB.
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
  // When the 401 for a wrong token waits, by the failures of its address.
  AuthPenaltyRules auth_penalty;
};

// How long started jobs may take to finish after a shutdown signal (Drain),
// well within the time service managers give a stopping program.
inline constexpr std::chrono::seconds kShutdownGrace{10};

// True for the error that ListenAndServe returns after Shutdown ("http:
// Server closed").
bool IsServerClosed(const Error& e);

// True when ListenAndServe failed because the address is taken: another
// program, most likely another hub, already listens on that port.
bool IsAddressInUse(const Error& e);
// The operator's words for that failure on addr ("host:port"): "Port 5000
// on 0.0.0.0 is in use: is another hub running?"
std::string AddressInUseText(const std::string& addr);
// The operator's words for any failure e of ListenAndServe(addr) but the
// closed server: AddressInUseText for a taken address, else "Cannot listen
// on ADDR: " and why ("bind: Cannot assign requested address").
std::string ListenFailureText(const std::string& addr, const Error& e);

// The address to listen on for host and port: "host:port"; an IPv6
// address bare or in brackets ("::1", "[::1]") gets the brackets and the
// port ("[::1]:5000"); a host that holds its own port ("127.0.0.1:9000",
// "[::1]:7000") stays as it is and the port is ignored.
std::string NormalizeAddr(const std::string& host, std::int64_t port);

struct Core;  // the running server's state (session.h)
using dispatch::LogThrottle;
using dispatch::Response;

class Server {
 public:
  static std::unique_ptr<Server> New(hub::Hub& hub, config::Store& store = config::Default(),
                                     Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  hub::Hub& Hub;

  // Listens on addr ("host:port"; "[v6]:port" for IPv6) and serves until
  // Shutdown or a failure, running the event loop on this thread. Logs
  // "Starting server". Returns the error that ended it: IsServerClosed after
  // Shutdown, otherwise why listening failed.
  Status ListenAndServe(const std::string& addr);
  // Closes the listener and every connection now; a later ListenAndServe
  // returns the closed error at once. Waits until the listener is closed
  // (unless called on the event loop's own thread, which must not wait on
  // it).
  Status Shutdown();
  // The orderly end on a shutdown signal: stops accepting, closes every
  // connection that has no command running, drops the print jobs that wait
  // in a queue (logged "Job dropped"), and lets the commands that have
  // started finish within grace, answering each with "Connection: close".
  // Then logs each command still running ("Job cut short", with its printer)
  // and ends like Shutdown. Returns once that is done; called from any
  // thread but a command's own.
  Status Drain(std::chrono::milliseconds grace);
  // Waits until every connection has ended, the commands they ran
  // included. After Shutdown this is bounded by the longest command still
  // running; for an orderly end where that matters (tests).
  void WaitConnectionsEnded();
  // The address actually listened on ("127.0.0.1:5000"), empty when not
  // listening. Useful with port 0.
  std::string Addr() const;

  // Answers one complete request without a socket (no keep-alive, no
  // time-outs): the same Admit and dispatch that the connections run,
  // waiting on this thread for the answer (dispatch::Await).
  Response ServeHTTP(std::string_view method, std::string_view target,
                     std::string_view authorization, const std::string& body,
                     const std::string& remote);
  // Connections open now (including those whose command is running).
  std::size_t OpenConnections() const;

 private:
  Server(hub::Hub& hub, config::Store& store, Limits limits);

  config::Store& store_;
  Limits limits_;
  mutable std::mutex mu_;  // guards core_ and closed_
  std::shared_ptr<Core> core_;
  bool closed_ = false;

  std::unique_ptr<LogThrottle> auth_failures_;  // of ServeHTTP; connections have their own
};

}  // namespace server

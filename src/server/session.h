// A connection: one session on the server's event loop. It reads a request
// head, admits it (request.h: route, framing, token, declared length), reads
// the body, runs a loop command at once or hands the complete request to a
// worker pool, and writes the answer when the worker posts it back; then,
// kept alive, the next request.
//
// Threads: the event loop of a server runs on one thread (the thread of
// Server::ListenAndServe); every handler of every session runs there, one
// at a time, so sessions need no strands and a ping needs no thread
// hand-off. While a command is out, the session is its worker's: the
// worker writes what the socket takes of the answer at once (it never
// waits on the socket) and posts the rest, or the next read, to the loop.
// Other threads reach a session only by posting to the loop (Shutdown,
// Drain). An idle or slow connection holds a
// socket and a small buffer, never a thread. Every wait on the peer has a
// deadline (Limits); an expired one closes the connection.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/config.h"
#include "hub/hub.h"
#include "server/queues.h"
#include "server/request.h"
#include "server/server.h"

namespace server {

// The largest request head: request line, fields and the blank line, line
// ends included. One byte more is answered 431.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

class Session;

// The running server's state, shared by its listener and its sessions.
// Commands may outlive the Server object (a window restart), so the core
// refers only to what lives for the whole process: the hub and the store.
struct Core {
  Core(hub::Hub& h, config::Store& st, Limits l) : hub(h), store(st), limits(l) {}

  hub::Hub& hub;
  config::Store& store;
  Limits limits;
  boost::asio::io_context ioc{1};  // the event loop, run by one thread
  boost::asio::ip::tcp::acceptor acceptor{ioc};
  std::string addr;

  std::mutex mu;         // guards the members below
  bool stopped = false;  // the event loop has finished: hand nothing back to it
  bool closing = false;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::condition_variable all_ended;  // signalled when sessions empties

  // Print jobs waiting for their printer (hub::Hub::QueueOf), the
  // process's one set; this server's own are handed in with the core as
  // their owner.
  JobQueues& queues = PrinterQueues();
  // Drain has begun: no command starts, no connection is kept alive.
  std::atomic<bool> draining{false};
  // Keeps the loop running while drained commands finish (loop thread).
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      drain_hold;

  // Open connections by peer address ("" when accept could not tell);
  // guarded by mu. Sessions count themselves in and out.
  std::unordered_map<std::string, std::size_t> per_peer;

  // How often refusals are logged: at the cap, past a peer's share, and
  // for a wrong token.
  LogThrottle cap_refusals;
  LogThrottle peer_refusals;
  LogThrottle auth_failures;
};

// "ip:port" of an endpoint, an IPv6 address in brackets.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Stream =
      boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

  // peer: the remote end as accept found it (nullopt: already gone). The
  // session counts against its address's share until it ends.
  Session(std::shared_ptr<Core> core, Stream::socket_type sock,
          const std::optional<boost::asio::ip::tcp::endpoint>& peer);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Registers the session (refused once the server is closing) and starts
  // reading.
  static void Start(const std::shared_ptr<Session>& s);

  // What Drain asks. Busy (a command out or an answer being written): loop
  // thread only. The command: stable while busy. Running: its job has
  // started and not yet finished; the printer may be read once it is.
  bool Busy() const { return busy_; }
  const std::string& Command() const { return command_; }
  bool Running() const { return started_ && !finished_; }
  const std::string& Printer() const { return printer_; }

  // Closes the socket on the loop; whatever is pending ends with an error
  // and the session goes away with its last handler (or when its running
  // command hands back). Any thread.
  void Close();

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  // On the loop, in the order a request passes them.
  void ReadHead();
  std::chrono::milliseconds HeadTimeout(bool first_request) const;
  void ParseHead();
  void OnHead(boost::beast::error_code ec);
  void ReadBody();
  void OnBody(boost::beast::error_code ec);
  void Dispatch();
  // On a worker.
  void Prepare();
  void RunJob(bool run);
  void Drop(std::string_view reason);
  bool CallerHasGone();
  template <typename Fn>
  void PostToLoop(Fn&& fn);
  // On the loop again.
  void Answer(Response r);
  void Refuse(Response r);
  void Write(Response r, bool keep_alive);
  // Makes the answer ready to write (loop, or the worker that owns the
  // session while its command is out).
  void MakeReply(Response r, bool keep_alive);
  std::array<boost::asio::const_buffer, 2> Unwritten() const;
  bool AllWritten() const;
  void WriteSome();
  void Written();
  void CloseNow();

  std::shared_ptr<Core> core_;
  Stream stream_;
  boost::beast::flat_buffer buffer_;  // grows to what a head or a piece needs
  std::string remote_;
  std::string peer_ip_;         // its key in Core::per_peer
  bool first_request_ = true;   // no head has been read yet
  std::size_t head_bytes_ = 0;  // of this request's head, given to the parser
  std::optional<Parser> parser_;
  std::string command_;
  // Fields every answer to this request carries (CORS), from its admission.
  Headers answer_headers_;
  std::chrono::steady_clock::time_point body_deadline_;
  std::optional<boost::beast::http::response<boost::beast::http::empty_body>> continue_;
  std::string head_;         // the answer being written: its head,
  std::string body_;         // its body,
  std::size_t written_ = 0;  // and how much of the two has gone out
  bool keep_alive_ = false;
  std::chrono::steady_clock::time_point write_deadline_;
  // A command is out (on a worker, in a queue, running) or its answer is
  // being written. Loop thread only.
  bool busy_ = false;
  // Of the job, set on its worker: what it runs on, and whether it has
  // started (read by Drain from another thread once started).
  CommandInput input_;
  std::string printer_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::mutex socket_mu_;  // a close on the loop against CallerHasGone
};

}  // namespace server

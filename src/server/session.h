// A connection: one session on the server's event loop. It reads a request
// head, admits it (request.h: route, framing, token, declared length), reads
// the body, hands the complete request to dispatch (dispatch.h) as its
// caller, and writes the answer it is given; then, kept alive, the next
// request.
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
#include "dispatch/dispatch.h"
#include "hub/hub.h"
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

  // Drain has begun: no command starts, no connection is kept alive. This
  // server's jobs are handed to dispatch with the core as their owner and
  // this as their draining flag.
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

class Session : public std::enable_shared_from_this<Session>, public dispatch::Caller {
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

  // What Drain asks: a command is out or its answer is being written. Loop
  // thread only.
  bool Busy() const { return busy_; }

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
  // dispatch::Caller: on the loop (HandedOff, and every member for a loop
  // command), or on the job's worker while the command is out.
  void HandedOff() override;
  std::optional<std::string> Gone() override;
  void Answer(dispatch::Answer answer) override;
  void Dropped(std::string_view reason) override;
  template <typename Fn>
  void PostToLoop(Fn&& fn);
  // On the loop again.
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
  std::mutex socket_mu_;  // a close on the loop against Gone
};

}  // namespace server

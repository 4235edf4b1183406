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
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/config.h"
#include "dispatch/dispatch.h"
#include "hub/hub.h"
#include "server/auth_penalty.h"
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
  Core(hub::Hub& h, config::Store& st, Limits l)
      : hub(h), store(st), limits(l), auth_penalty(l.auth_penalty) {}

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
  // The open connections that have not yet sent a request with the right
  // token, oldest first (by the order they were taken); guarded by mu.
  // At the cap the first of them makes room for a new connection.
  std::map<std::uint64_t, std::weak_ptr<Session>> unproven;
  std::uint64_t taken = 0;  // connections taken so far; guarded by mu

  // Failed token checks by address, which delay their 401s.
  AuthPenalty auth_penalty;

  // How often refusals are logged: at the cap, past a peer's share, for a
  // wrong token; and connections closed to make room, and delayed 401s.
  LogThrottle cap_refusals;
  LogThrottle peer_refusals;
  LogThrottle auth_failures;
  LogThrottle evictions;
  LogThrottle auth_delays;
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
  // "ip:port" of the peer; empty when accept could not tell.
  const std::string& Remote() const { return remote_; }

  // Closes the socket on the loop; whatever is pending ends with an error
  // and the session goes away with its last handler (or when its running
  // command hands back). Any thread.
  void Close();
  // Makes room at the cap: counts the session out of every limit at once
  // and closes it as Close does. Any thread.
  void Evict();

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
  // While the job waits for its turn (from HandedOff until Gone): watch the
  // socket, and let the caller go once it has left (see server.h). Loop.
  void Watch();
  void LookAfter(std::chrono::milliseconds delay);
  void Look(bool timed);
  void LetGo();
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
  // Counts the session out of Core's sets and per_peer; once. Any thread.
  void Leave();
  // Answers a wrong token once its address's penalty has passed (loop).
  void RefuseToken(Response r);

  std::shared_ptr<Core> core_;
  Stream stream_;
  boost::beast::flat_buffer buffer_;  // grows to what a head or a piece needs
  std::string remote_;
  std::string peer_ip_;      // its key in Core::per_peer
  std::uint64_t order_ = 0;  // its key in Core::unproven
  bool counted_ = true;      // in Core's sets and per_peer; guarded by Core::mu
  bool proven_ = false;      // a request has passed the token check (loop)
  // The delay of a 401, and the timed looks at a waiting job's caller
  // (loop).
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds look_after_{0};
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
  // A close or a look on the loop against the worker's use of the socket;
  // guards the members below.
  std::mutex socket_mu_;
  bool job_started_ = false;   // its turn has come (Gone): the worker has the socket
  bool let_go_ = false;        // the caller left while it waited: never run it
  bool shut_sending_ = false;  // the caller has shut its sending side
  bool interim_sent_ = false;  // the "100 Continue" that tells whether it reads
};

}  // namespace server

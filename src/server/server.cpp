#include "server/server.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <future>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "server/executor.h"
#include "server/peer.h"
#include "server/queues.h"

namespace server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using base::json::Object;
using base::json::Value;
namespace log = base::log;

bool IsServerClosed(const Error& e) { return e.kind() == base::ErrorKind::kClosed; }

bool IsAddressInUse(const Error& e) { return e.Has(base::ErrorKind::kAddressInUse); }

std::string AddressInUseText(const std::string& addr) {
  std::size_t colon = addr.rfind(':');
  std::string host = colon == std::string::npos ? addr : addr.substr(0, colon);
  std::string port = colon == std::string::npos ? std::string() : addr.substr(colon + 1);
  if (host.empty()) host = "every address";
  return "Port " + port + " on " + host + " is in use: is another hub running?";
}

std::string NormalizeAddr(const std::string& host, std::int64_t port) {
  if (host.find(':') != std::string::npos) return host;
  return host + ":" + std::to_string(port);
}

Response TextResponse(int status, std::string_view text) {
  return Response{status, "text/plain; charset=utf-8", std::string(text) + "\n"};
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one path segment; nullopt on a malformed escape.
std::optional<std::string> DecodeSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string_view TrimOWS(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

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

std::string EndpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

// A malformed request, as opposed to a connection that failed.
bool IsHttpError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

std::unexpected<Error> ServerClosed() {
  return base::Fail(std::string(kServerClosed), base::ErrorKind::kClosed);
}

std::string ErrText(const boost::system::error_code& ec) {
  std::string m = ec.message();
  return m;
}

}  // namespace

Server::Route Server::Match(std::string_view method, std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kPrefix = "/commands/";
  if (!path.starts_with(kPrefix)) return {Route::kNotFound, {}};
  std::string_view seg = path.substr(kPrefix.size());
  if (seg.empty() || seg.find('/') != std::string_view::npos) return {Route::kNotFound, {}};
  if (method != "POST") return {Route::kMethodNotAllowed, {}};
  auto name = DecodeSegment(seg);
  if (!name || name->empty()) return {Route::kNotFound, {}};
  return {Route::kCommand, std::move(*name)};
}

bool Server::Authorized(std::string_view authorization) const {
  return CheckToken(store_, authorization);
}

bool CheckToken(const config::Store& store, std::string_view authorization) {
  std::string token = store.GetHubToken();
  if (token.empty()) return false;
  return ConstantTimeEqual(TrimOWS(authorization), "Bearer " + token);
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
  if (auto it = o.find("params"); it != o.end() && it->second.is_object())
    in.params = std::move(it->second.as_object());
  if (auto it = o.find("payload"); it != o.end() && it->second.is_string())
    in.payload = std::move(it->second.as_string());
  return in;
}

Response RunCommand(hub::Hub& hub, const std::string& command, CommandInput input,
                    const std::string& body) {
  hub::Outcome out = hub.Process(command, input.params, input.payload, input.body_fault);
  std::string().swap(input.payload);  // before the echo of the body is made

  // {"error":..,"input":{"command":..,"params":..,"raw_input":..},"output":..}
  // written piece by piece, keys in their sorted order, so that the body is
  // echoed straight from where it lies rather than from a copy.
  Response r{200, "application/json", {}};
  std::string& s = r.body;
  s.reserve(body.size() + body.size() / 8 + 256);
  s += '{';
  if (out.error) {
    s += "\"error\":";
    base::json::EncodeStringTo(s, out.error->text());
    s += ',';
  }
  s += "\"input\":{\"command\":";
  base::json::EncodeStringTo(s, command);
  s += ",\"params\":";
  base::json::EncodeTo(s, Value(std::move(input.params)));
  s += ",\"raw_input\":";
  base::json::EncodeStringTo(s, body);
  s += "},\"output\":";
  if (out.result) {
    base::json::EncodeTo(s, *out.result);
  } else {
    base::json::EncodeTo(s, out.error ? Value(out.error->text()) : Value());
  }
  s += "}\n";
  return r;
}

Response HandleCommand(hub::Hub& hub, const std::string& command, const std::string& body) {
  return RunCommand(hub, command, ReadCommandInput(body), body);
}

bool IsQuickCommand(std::string_view command) {
  static constexpr std::string_view kQuick[] = {
      "ping",
      "whodis",
      "stats",
      "list_commands",
      "list_socket_printers",
      "add_socket_printer",
      "remove_socket_printer",
      "list_smb_printers",
      "add_smb_printer",
      "remove_smb_printer",
      "set_printer_type",
      "list_printer_aliases",
      "set_printer_alias",
      "remove_printer_alias",
  };
  for (std::string_view q : kQuick)
    if (q == command) return true;
  return false;
}

bool IsLoopCommand(std::string_view command) {
  return command == "ping" || command == "stats" || command == "list_commands";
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

Admission Admit(const config::Store& store, const RequestHead& head, std::size_t max_body,
                LogThrottle& auth_failures) {
  Admission a;
  Server::Route route = Server::Match(head.method, head.target);
  if (route.kind == Server::Route::kNotFound) {
    a.refusal = TextResponse(404, "404 page not found");
    return a;
  }
  if (route.kind == Server::Route::kMethodNotAllowed) {
    a.refusal = TextResponse(405, "Method Not Allowed");
    a.refusal.allow = "POST";
    return a;
  }
  if (!head.framing_ok) {
    a.refusal = TextResponse(400, "Bad Request");
    return a;
  }
  if (!CheckToken(store, head.authorization)) {
    if (auto suppressed = auth_failures.Note(LogThrottle::Clock::now())) {
      log::Warn("Authentication failed", {{"remote", std::string(head.remote)},
                                          {"suppressed", static_cast<std::int64_t>(*suppressed)}});
    }
    a.refusal = TextResponse(401, "invalid token");
    return a;
  }
  if (head.content_length && *head.content_length > max_body) {
    a.refusal = TextResponse(413, "request body too large");
    return a;
  }
  log::Info("HTTP request", {{"method", std::string(head.method)},
                             {"command", route.command},
                             {"remote", std::string(head.remote)}});
  a.command = std::move(route.command);
  return a;
}

Response Server::ServeHTTP(std::string_view method, std::string_view target,
                           std::string_view authorization, const std::string& body,
                           const std::string& remote) {
  RequestHead head{method, target, authorization, true, body.size(), remote};
  Admission a = Admit(store_, head, limits_.max_body, auth_failures_);
  if (!a.command) return std::move(a.refusal);
  return HandleCommand(Hub, *a.command, body);
}

// ---------------------------------------------------------------------------
// Connections. Each is a session on the event loop, which one thread at a
// time runs (RunLoop: it runs on the main pool, moving between its threads
// except on Windows, and on the thread of ListenAndServe while that pool is
// full). Every handler of every session runs on the loop's thread, one at a
// time, so sessions need no strands and a ping needs no thread hand-off.
// Other threads reach a session only by posting to the loop (a command's
// answer, Shutdown). A session reads a head, admits it (token included; the
// file read is short), reads the body, runs a loop command at once or has
// the complete request run on a worker, and writes the answer when the worker
// posts it back. Every wait on the peer has a deadline (Limits); an expired
// one closes the connection.

class Session;

namespace {

// Process-wide command pools: a long command of a server the window has
// since replaced still counts against the same bound. The event loop runs
// on a thread of the main pool too (see RunLoop), hence the one more.
Executor& CommandWorkers() {
  static Executor e(kCommandWorkers + 1);
  return e;
}
Executor& QuickWorkers() {
  static Executor e(kQuickWorkers);
  return e;
}

}  // namespace

// Whether a main command runs on the thread that read it, the loop moving
// on to another thread (see RunLoop). Not on Windows: there the loop's
// completion port lets one of its threads run at a time, and a thread that
// has left the loop to run a command still counts as that one until it
// blocks, so a command busy computing would hold up the loop. The loop
// stays on its thread there and hands every command to a worker.
#ifdef _WIN32
constexpr bool kCommandsOnTheReadingThread = false;
#else
constexpr bool kCommandsOnTheReadingThread = true;
#endif

struct Server::Core {
  // Commands may outlive the Server object (a window restart), so the core
  // refers only to what lives for the whole process: the hub and the store.
  Core(hub::Hub& h, config::Store& st, Limits l) : hub(h), store(st), limits(l) {}

  hub::Hub& hub;
  config::Store& store;
  Limits limits;
  asio::io_context ioc{1};  // run by one thread at a time: see "Connections" above
  tcp::acceptor acceptor{ioc};
  std::string addr;

  // A command the handler that just ran left for its thread to run once
  // the loop has moved on (see RunLoop). Loop thread only.
  std::function<void()> inline_job;

  std::mutex mu;            // guards the members below
  bool stopped = false;     // the event loop has finished: hand nothing back to it
  bool loop_ended = false;  // RunLoop has returned for good
  std::condition_variable loop_done;
  bool closing = false;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::condition_variable all_ended;  // signalled when sessions empties

  // Lines the loop logs are written together once per round of ready
  // handlers: the first line of a round opens a batch and posts its end
  // behind the handlers already waiting, so a busy loop writes its lines
  // in one call per round, not one per request. Loop thread only.
  std::optional<log::Batch> round_lines;
  void HoldLogLines() {
    if (round_lines) return;
    round_lines.emplace();
    asio::post(ioc, [this] { round_lines.reset(); });
  }

  // Print jobs waiting for their printer (hub::Hub::QueueOf).
  JobQueues queues;
  // Drain has begun: no command starts, no connection is kept alive.
  std::atomic<bool> draining{false};
  // Keeps the loop running while drained commands finish (loop thread).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> drain_hold;

  // Open connections by peer address ("" when accept could not tell);
  // guarded by mu. Sessions count themselves in and out.
  std::unordered_map<std::string, std::size_t> per_peer;

  // How often refusals are logged: at the cap, past a peer's share, and
  // for a wrong token.
  LogThrottle cap_refusals;
  LogThrottle peer_refusals;
  LogThrottle auth_failures;
};

// The largest body a loop command is run with on the loop itself.
constexpr std::size_t kLoopBodyBytes = 64 * 1024;
// What a connection's first read of a request may take.
constexpr std::size_t kFirstReadBytes = 4096;

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Stream = beast::basic_stream<tcp, asio::io_context::executor_type>;

  // peer: the remote end as accept found it (nullopt: already gone). The
  // session counts against its address's share until it ends.
  Session(std::shared_ptr<Server::Core> core, Stream::socket_type sock,
          const std::optional<tcp::endpoint>& peer)
      : core_(std::move(core)),
        stream_(std::move(sock)),
        remote_(peer ? EndpointText(*peer) : std::string()),
        peer_ip_(peer ? peer->address().to_string() : std::string()) {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    std::lock_guard lock(core_->mu);
    ++core_->per_peer[peer_ip_];
  }

  ~Session() {
    std::lock_guard lock(core_->mu);
    if (auto it = core_->per_peer.find(peer_ip_); it != core_->per_peer.end() && --it->second == 0)
      core_->per_peer.erase(it);
    core_->sessions.erase(this);
    if (core_->sessions.empty()) core_->all_ended.notify_all();
  }

  // Registers the session (refused once the server is closing) and starts
  // reading.
  static void Start(const std::shared_ptr<Session>& s) {
    {
      std::lock_guard lock(s->core_->mu);
      if (s->core_->closing) return;  // dropped: its destructor closes the socket
      s->core_->sessions.emplace(s.get(), s);
    }
    asio::dispatch(s->stream_.get_executor(), [s] { s->ReadHead(); });
  }

  // What Drain asks. Busy (a command out or an answer being written): loop
  // thread only. The command: stable while busy. Running: its job has
  // started and not yet finished; the printer may be read once it is.
  bool Busy() const { return busy_; }
  const std::string& Command() const { return command_; }
  bool Running() const { return started_ && !finished_; }
  const std::string& Printer() const { return printer_; }

  // Closes the socket on the loop; whatever is pending ends
  // with an error and the session goes away with its last handler (or when
  // its running command hands back).
  void Close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

 private:
  using Parser = http::request_parser<http::string_body>;

  void CloseNow() {
    std::lock_guard lock(socket_mu_);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  void ReadHead() {
    // Room for a head and a small body in one read (a receipt's request is
    // about 3 KB); a flat_buffer would start at 512 bytes.
    buffer_.reserve(kFirstReadBytes);
    parser_.emplace();
    parser_->header_limit(kMaxHeadBytes);  // per put only: see ParseHead
    parser_->body_limit(core_->limits.max_body);
    head_bytes_ = 0;
    stream_.expires_after(HeadTimeout(std::exchange(first_request_, false)));
    ParseHead();
  }

  // The deadline of a head: a connection that has sent nothing yet while the
  // server is crowded gets the short one (see Limits).
  std::chrono::milliseconds HeadTimeout(bool first_request) const {
    const Limits& l = core_->limits;
    if (!first_request || l.crowded_head_timeout >= l.head_timeout) return l.head_timeout;
    const std::size_t crowded_at = l.max_connections - l.max_connections / 4;
    std::lock_guard lock(core_->mu);
    return core_->sessions.size() >= crowded_at ? l.crowded_head_timeout : l.head_timeout;
  }

  // Gives the parser what the buffer holds, but never more than
  // kMaxHeadBytes in all for one head, and reads on until the head is
  // complete. Beast's header_limit alone is no such bound: it counts only
  // the bytes one put has not yet consumed, and a put consumes every
  // complete field, so fields taken in by earlier reads (and the request
  // line, within one put) go uncounted and a head of many short fields
  // passes it.
  void ParseHead() {
    for (;;) {
      const std::size_t room = kMaxHeadBytes - head_bytes_;
      const std::size_t given = std::min(buffer_.size(), room);
      if (given == 0) break;
      beast::error_code ec;
      const std::size_t used = parser_->put(asio::buffer(buffer_.data().data(), given), ec);
      buffer_.consume(used);
      head_bytes_ += used;
      if (parser_->is_header_done()) return OnHead({});
      if (ec == http::error::need_more) {
        if (given == room) return OnHead(http::error::header_limit);
        break;
      }
      if (ec) return OnHead(ec);
      if (used == 0) break;
    }
    stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 64 * 1024)),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->OnHead(ec);
                              self->ParseHead();
                            });
  }

  void OnHead(beast::error_code ec) {
    core_->HoldLogLines();
    if (ec) {
      if (ec == http::error::end_of_stream || ec == http::error::partial_message) return CloseNow();
      if (ec == http::error::header_limit)
        return Refuse(TextResponse(431, "Request Header Fields Too Large"));
      // A declared length over the limit stops the parser inside the head.
      if (ec == http::error::body_limit) return Refuse(TextResponse(413, "request body too large"));
      if (IsHttpError(ec)) return Refuse(TextResponse(400, "Bad Request"));
      return CloseNow();  // reset, timed out or shut down
    }
    auto& req = parser_->get();
    auto auth = req.find(http::field::authorization);
    auto te = req.find(http::field::transfer_encoding);
    RequestHead head;
    head.method = std::string_view(req.method_string());
    head.target = std::string_view(req.target());
    head.authorization = auth == req.end() ? std::string_view() : std::string_view(auth->value());
    head.framing_ok = te == req.end() ||
                      beast::iequals(TrimOWS(std::string_view(te->value())), "chunked");
    if (auto len = parser_->content_length()) head.content_length = *len;
    head.remote = remote_;
    Admission a = Admit(core_->store, head, core_->limits.max_body, core_->auth_failures);
    if (!a.command) return Refuse(std::move(a.refusal));
    command_ = std::move(*a.command);
    body_deadline_ = std::chrono::steady_clock::now() + core_->limits.body_timeout;

    if (!parser_->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
      continue_.emplace(http::status::continue_, req.version());
      stream_.expires_after(core_->limits.write_timeout);
      http::async_write(stream_, *continue_,
                        [self = shared_from_this()](beast::error_code wec, std::size_t) {
                          if (wec) return self->CloseNow();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    // What came in with the head (often the whole body) is parsed at once,
    // in this step, rather than in a read of its own.
    while (!parser_->is_done() && buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return OnBody(ec);
      if (used == 0) break;
    }
    if (parser_->is_done()) return Dispatch();
    // Room for the rest of the body, up to 64 KiB a read (the buffer starts
    // small, for heads, and would otherwise take a body 512 bytes a read).
    const std::size_t rest = parser_->content_length_remaining().value_or(16 * 1024);
    buffer_.reserve(buffer_.size() + std::min<std::size_t>(rest, 64 * 1024));
    // Each piece within the idle time, the whole body within its own.
    auto deadline = std::min(std::chrono::steady_clock::now() + core_->limits.body_idle_timeout,
                             body_deadline_);
    stream_.expires_at(deadline);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->OnBody(ec);
                          });
  }

  void OnBody(beast::error_code ec) {
    core_->HoldLogLines();
    if (ec == http::error::body_limit) return Refuse(TextResponse(413, "request body too large"));
    if (ec) {
      if (ec != http::error::partial_message && IsHttpError(ec))
        return Refuse(TextResponse(400, "failed to read body"));
      return CloseNow();
    }
    ReadBody();
  }

  // Runs a loop command at once. Any other complete request runs on a
  // worker: a main command on this very thread, once the loop has moved to
  // another (RunLoop), a quick one on the quick pool. There the body is
  // read and a print job joins its printer's queue (Prepare); the job, when
  // its turn comes, runs and hands the answer back to the loop (Start).
  void Dispatch() {
    // A loop command with a large body (nothing needs one) goes to a worker
    // like the rest, so decoding it cannot hold up the loop.
    if (IsLoopCommand(command_) && parser_->get().body().size() <= kLoopBodyBytes)
      return Answer(HandleCommand(core_->hub, command_, parser_->get().body()));
    stream_.expires_never();     // a command may take minutes
    core_->round_lines.reset();  // this request's lines before its command's
    busy_ = true;
    started_ = false;
    finished_ = false;
    printer_.clear();
    std::function<void()> job = [self = shared_from_this()] { self->Prepare(); };
    if (!IsQuickCommand(command_)) {
      core_->inline_job = std::move(job);  // RunLoop runs it on this thread
      return;
    }
    if (!QuickWorkers().Run(std::move(job))) CloseNow();
  }

  // On a worker, with the loop's hands off this session until the answer
  // is posted back.
  void Prepare() {
    input_ = ReadCommandInput(parser_->get().body());
    hub::JobQueue queue = core_->hub.QueueOf(command_, input_.params);
    if (queue.key.empty()) return Start(true);
    printer_ = std::move(queue.printer);
    core_->queues.Run(queue.key, [self = shared_from_this()](bool run) { self->Start(run); });
  }

  // Runs the command unless the job was dropped from its queue, serving
  // is draining, or the caller has gone; then the answer goes to the loop.
  void Start(bool run) {
    if (!run || core_->draining) return Drop("shutting down");
    if (CallerHasGone()) return Drop("the caller has gone");
    started_ = true;
    Response r = RunCommand(core_->hub, command_, std::move(input_), parser_->get().body());
    finished_ = true;
    std::string().swap(parser_->get().body());  // echoed in r; not needed again
    PostToLoop(
        [self = shared_from_this(), r = std::move(r)]() mutable { self->Answer(std::move(r)); });
  }

  // A job that is not run: logged, answered nowhere, its connection closed.
  void Drop(std::string_view reason) {
    log::Warn("Job dropped",
              {{"cmd", command_}, {"printer", printer_}, {"reason", std::string(reason)}});
    PostToLoop([self = shared_from_this()] { self->CloseNow(); });
  }

  // Runs fn on the loop, unless the loop has finished.
  template <typename Fn>
  void PostToLoop(Fn&& fn) {
    std::lock_guard lock(core_->mu);
    if (core_->stopped) return;
    asio::post(stream_.get_executor(), std::forward<Fn>(fn));
  }

  // Asked from a worker while the loop leaves the socket alone; the lock
  // keeps a close on the loop (Shutdown) from coming between.
  bool CallerHasGone() {
    std::lock_guard lock(socket_mu_);
    return stream_.socket().is_open() && PeerHasGone(stream_.socket().native_handle());
  }

  void Answer(Response r) { Write(std::move(r), parser_->keep_alive() && !core_->draining); }

  // Answers without reading the rest of the request, so the connection
  // cannot carry another one.
  void Refuse(Response r) { Write(std::move(r), false); }

  void Write(Response r, bool keep_alive) {
    unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    // The answer goes out in one write, head and body together: the fields
    // Beast's serializer would write, in its order, without its machinery.
    out_.clear();
    out_.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ").append(std::to_string(r.status));
    out_.append(" ").append(http::obsolete_reason(static_cast<http::status>(r.status)));
    out_.append("\r\nContent-Type: ").append(r.content_type);
    if (r.content_type.starts_with("text/plain"))
      out_.append("\r\nX-Content-Type-Options: nosniff");
    if (!r.allow.empty()) out_.append("\r\nAllow: ").append(r.allow);
    if (version == 10 && keep_alive) out_.append("\r\nConnection: keep-alive");
    if (version != 10 && !keep_alive) out_.append("\r\nConnection: close");
    out_.append("\r\nContent-Length: ").append(std::to_string(r.body.size())).append("\r\n\r\n");
    out_body_ = std::move(r.body);
    written_ = 0;
    keep_alive_ = keep_alive;
    busy_ = true;
    write_deadline_ = std::chrono::steady_clock::now() + core_->limits.write_timeout;
    WriteSome();
  }

  // Writes what is left of the answer; each piece must be taken within the
  // idle time, the whole within the write time.
  void WriteSome() {
    stream_.expires_at(std::min(std::chrono::steady_clock::now() + core_->limits.write_idle_timeout,
                                write_deadline_));
    std::array<asio::const_buffer, 2> rest{asio::buffer(out_), asio::buffer(out_body_)};
    if (written_ < out_.size()) {
      rest[0] += written_;
    } else {
      rest[0] = asio::const_buffer();
      rest[1] += written_ - out_.size();
    }
    stream_.async_write_some(rest, [self = shared_from_this()](beast::error_code ec,
                                                               std::size_t n) {
      if (ec) return self->CloseNow();
      self->written_ += n;
      if (self->written_ < self->out_.size() + self->out_body_.size()) return self->WriteSome();
      std::string().swap(self->out_body_);  // a large answer is not kept for the next
      self->busy_ = false;
      if (!self->keep_alive_ || self->core_->draining) return self->CloseNow();
      self->ReadHead();
    });
  }

  std::shared_ptr<Server::Core> core_;
  Stream stream_;
  beast::flat_buffer buffer_;  // grows to what a head or a piece needs
  std::string remote_;
  std::string peer_ip_;         // its key in Core::per_peer
  bool first_request_ = true;   // no head has been read yet
  std::size_t head_bytes_ = 0;  // of this request's head, given to the parser
  std::optional<Parser> parser_;
  std::string command_;
  std::chrono::steady_clock::time_point body_deadline_;
  std::optional<http::response<http::empty_body>> continue_;
  std::string out_;       // the head of the answer being written
  std::string out_body_;  // and its body
  std::size_t written_ = 0;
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

namespace {

// The soft descriptor limit is often 1,024 while the hard one is far
// higher: raise it (never lower it) so the cap, not the limit, decides
// which connections are refused. Windows has no such limit on sockets.
void RaiseDescriptorLimit(std::size_t wanted) {
#ifndef _WIN32
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= wanted) return;
  rl.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(wanted), rl.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &rl);
#else
  (void)wanted;
#endif
}

constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: 20\r\n\r\n"
    "too many connections\n";

// One try at the canned answer (never waiting on the peer), then the socket
// closes.
void RefuseConnection(Session::Stream::socket_type& sock) {
  beast::error_code ec;
  sock.non_blocking(true, ec);
  sock.write_some(asio::buffer(kBusyAnswer), ec);
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

// A new connection is refused past the cap, or past its peer's share
// (Limits::max_per_peer), and served otherwise. Refusals are logged at most
// every 5 seconds each kind, with refused: how many since the last line.
void TakeConnection(const std::shared_ptr<Server::Core>& core, Session::Stream::socket_type sock) {
  beast::error_code ec;
  std::optional<tcp::endpoint> peer = sock.remote_endpoint(ec);
  if (ec) peer.reset();
  const std::string ip = peer ? peer->address().to_string() : std::string();
  std::size_t open;
  std::size_t from_peer = 0;
  {
    std::lock_guard lock(core->mu);
    open = core->sessions.size();
    if (auto it = core->per_peer.find(ip); it != core->per_peer.end()) from_peer = it->second;
  }
  const auto now = LogThrottle::Clock::now();
  if (open >= core->limits.max_connections) {
    RefuseConnection(sock);
    if (auto unlogged = core->cap_refusals.Note(now)) {
      log::Error("Connection limit reached",
                 {{"limit", static_cast<std::int64_t>(core->limits.max_connections)},
                  {"refused", static_cast<std::int64_t>(*unlogged + 1)}});
    }
  } else if (from_peer >= core->limits.max_per_peer) {
    RefuseConnection(sock);
    if (auto unlogged = core->peer_refusals.Note(now)) {
      log::Warn("Peer connection limit reached",
                {{"remote", ip},
                 {"open", static_cast<std::int64_t>(from_peer)},
                 {"limit", static_cast<std::int64_t>(core->limits.max_per_peer)},
                 {"refused", static_cast<std::int64_t>(*unlogged + 1)}});
    }
  } else {
    Session::Start(std::make_shared<Session>(core, std::move(sock), peer));
  }
}

void Accept(const std::shared_ptr<Server::Core>& core) {
  core->acceptor.async_accept(core->ioc.get_executor(), [core](beast::error_code ec,
                                                               Session::Stream::socket_type sock) {
    if (ec == asio::error::operation_aborted || !core->acceptor.is_open()) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory) {
      // Out of descriptors or memory: pause, so the loop does not spin on
      // a queue it cannot take from, and try again.
      auto timer = std::make_shared<asio::steady_timer>(core->acceptor.get_executor(),
                                                        std::chrono::milliseconds(50));
      timer->async_wait([core, timer](beast::error_code) {
        if (core->acceptor.is_open()) Accept(core);
      });
      return;
    }
    if (!ec) TakeConnection(core, std::move(sock));
    // Other accept failures (a reset before accept) concern one connection;
    // keep accepting.
    Accept(core);
  });
}

// Runs the event loop on this thread, one handler at a time, until serving
// ends, or until a handler leaves a command to run (Core::inline_job). The
// loop then moves on to another thread of the main pool and this thread
// runs the command: the request's own thread runs it, at once. Handing the
// command to a sleeping worker instead would put that worker's wake-up
// (slow on a virtual machine) before every print; this way the wake-up is
// the loop's, and happens while the command runs. When every worker is
// busy, or where commands do not run on the loop's threads
// (may_run_commands false: on Windows, and on the thread of
// ListenAndServe), the command waits its turn in the pool and the loop
// stays. The handler has ended this round's log batch already
// (RunCommand), so no batch moves between threads.
void RunLoop(const std::shared_ptr<Server::Core>& core, bool may_run_commands) {
  while (core->ioc.run_one() > 0) {
    if (!core->inline_job) continue;
    std::function<void()> job = std::exchange(core->inline_job, nullptr);
    if (may_run_commands) {
      std::function<void()> loop = [core] { RunLoop(core, true); };
      if (CommandWorkers().RunNow(loop)) {
        job();
        return;
      }
    }
    // With no thread at all the job is dropped, and with it the session.
    CommandWorkers().Run(std::move(job));
  }
  core->round_lines.reset();
  std::lock_guard lock(core->mu);
  core->loop_ended = true;
  core->loop_done.notify_all();
}

// "host:port" → endpoint. The host may be a name, an address or empty (all
// interfaces); IPv6 addresses come in brackets.
base::Result<tcp::endpoint> Resolve(asio::io_context& ioc, const std::string& addr) {
  auto split = base::SplitHostPort(addr);
  if (!split) return base::Fail(split.error());
  const auto& [host, p] = *split;
  if (host.empty()) return tcp::endpoint(tcp::v4(), p);
  beast::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(a, p);
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, std::to_string(p), tcp::resolver::passive, ec);
  if (ec || results.empty())
    return base::Fail("lookup " + host + ": " + (ec ? ErrText(ec) : std::string("no such host")));
  // Prefer IPv4, as the default binding is.
  for (const auto& r : results)
    if (r.endpoint().address().is_v4()) return r.endpoint();
  return results.begin()->endpoint();
}

}  // namespace

std::unique_ptr<Server> Server::New(hub::Hub& hub, config::Store& store, Limits limits) {
  return std::unique_ptr<Server>(new Server(hub, store, limits));
}

Server::~Server() { (void)Shutdown(); }

Status Server::ListenAndServe(const std::string& addr) {
  auto core = std::make_shared<Core>(Hub, store_, limits_);
  {
    std::lock_guard lock(mu_);
    if (closed_ || core_) return ServerClosed();
    core_ = core;
  }
  auto fail = [&](std::string text) {
    {
      std::lock_guard lock(core->mu);
      core->stopped = true;
    }
    core->ioc.poll();  // a Shutdown that came meanwhile waits for its step
    return base::Fail("listen tcp " + addr + ": " + text);
  };
  auto ep = Resolve(core->ioc, addr);
  if (!ep) return fail(ep.error().text());
  beast::error_code ec;
  core->acceptor.open(ep->protocol(), ec);
  if (ec) return fail("socket: " + ErrText(ec));
#ifdef _WIN32
  // On Windows SO_REUSEADDR lets another program bind the same port while
  // this one listens; exclusive use refuses it, as a busy port should be.
  {
    BOOL on = TRUE;
    ::setsockopt(core->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
  }
#else
  core->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  core->acceptor.bind(*ep, ec);
  if (ec) {
    auto failed = fail("bind: " + ErrText(ec));
    if (ec != asio::error::address_in_use) return failed;
    return base::Fail(Error(failed.error().text(), base::ErrorKind::kAddressInUse));
  }
  core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + ErrText(ec));
  {
    std::lock_guard lock(core->mu);  // Addr() reads it from other threads
    core->addr = EndpointText(core->acceptor.local_endpoint(ec));
  }

  log::Info("Starting server", {{"addr", addr}});
  {
    std::lock_guard lock(core->mu);
    if (core->closing) core->acceptor.close(ec);  // Shutdown came first
  }
  // Room for every connection, the listener, and the files and printer
  // connections of the commands.
  RaiseDescriptorLimit(core->limits.max_connections + 256);
  Accept(core);
  // The loop runs on the main pool, moving between its threads (RunLoop).
  // While the pool is full it runs here instead, and hands commands to the
  // pool: this thread must return as soon as serving ends, not after some
  // command.
  std::function<void()> loop = [core] { RunLoop(core, kCommandsOnTheReadingThread); };
  if (!CommandWorkers().RunNow(loop)) RunLoop(core, false);
  {
    std::unique_lock lock(core->mu);
    core->loop_done.wait(lock, [&] { return core->loop_ended; });
  }

  // Serving has ended. Run what commands handed back meanwhile, so their
  // sessions (and this core) are released, and refuse later hand-backs.
  {
    std::lock_guard lock(core->mu);
    core->stopped = true;
  }
  core->ioc.restart();
  core->ioc.poll();
  core->round_lines.reset();   // a round's end that never ran
  core->inline_job = nullptr;  // a request completed just now is not run
  bool closed;
  {
    std::lock_guard lock(mu_);
    closed = closed_;
  }
  if (closed) return ServerClosed();
  return base::Fail("serve " + core->addr + ": stopped unexpectedly");
}

Status Server::Shutdown() {
  std::shared_ptr<Core> core;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    core = core_;
  }
  if (!core) return base::Ok();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(core->mu);
    core->closing = true;
    if (!core->stopped) {
      // The acceptor belongs to the loop: close it there.
      asio::post(core->acceptor.get_executor(), [core, done] {
        beast::error_code ec;
        core->acceptor.close(ec);
        done->set_value();
      });
      // Posted under the lock, before the loop can be marked stopped: the
      // loop runs them, or its last poll after stopping does.
      for (auto& [ptr, weak] : core->sessions) {
        if (auto s = weak.lock()) {
          s->Close();
          open.push_back(std::move(s));
        }
      }
    } else {
      done->set_value();
    }
  }
  open.clear();  // outside the lock: a session's end takes it
  if (!core->ioc.get_executor().running_in_this_thread()) finished.wait();
  return base::Ok();
}

namespace {

// The sessions open now that match keep.
template <typename Keep>
std::vector<std::shared_ptr<Session>> SessionsWhere(Server::Core& core, Keep keep) {
  std::vector<std::shared_ptr<Session>> found;
  std::lock_guard lock(core.mu);
  for (auto& [ptr, weak] : core.sessions)
    if (auto s = weak.lock(); s && keep(*s)) found.push_back(std::move(s));
  return found;
}

}  // namespace

Status Server::Drain(std::chrono::milliseconds grace) {
  std::shared_ptr<Core> core;
  {
    std::lock_guard lock(mu_);
    closed_ = true;  // serving ends for good, whenever the loop does
    core = core_;
  }
  bool serving = false;
  if (core) {
    std::lock_guard lock(core->mu);
    serving = !core->stopped && !core->closing;
    if (serving) {
      core->draining = true;
      asio::post(core->ioc, [core] {
        beast::error_code ec;
        core->acceptor.close(ec);
        core->drain_hold.emplace(core->ioc.get_executor());
        for (auto& s : SessionsWhere(*core, [](const Session& s) { return !s.Busy(); })) s->Close();
      });
    }
  }
  if (!serving) return Shutdown();
  core->queues.DropWaiting();
  {
    std::unique_lock lock(core->mu);
    core->all_ended.wait_for(lock, grace, [&] { return core->sessions.empty() || core->stopped; });
  }
  for (auto& s : SessionsWhere(*core, [](const Session& s) { return s.Running(); }))
    log::Warn("Job cut short", {{"cmd", s->Command()}, {"printer", s->Printer()}});
  // The connections still open are closed first; only then may the loop
  // run out of work and end.
  Status st = Shutdown();
  {
    std::lock_guard lock(core->mu);
    if (!core->stopped) asio::post(core->ioc, [core] { core->drain_hold.reset(); });
  }
  return st;
}

void Server::WaitConnectionsEnded() {
  std::shared_ptr<Core> core;
  {
    std::lock_guard lock(mu_);
    core = core_;
  }
  if (!core) return;
  std::unique_lock lock(core->mu);
  core->all_ended.wait(lock, [&] { return core->sessions.empty(); });
}

std::size_t Server::OpenConnections() const {
  std::lock_guard lock(mu_);
  if (!core_) return 0;
  std::lock_guard clock(core_->mu);
  return core_->sessions.size();
}

std::string Server::Addr() const {
  std::lock_guard lock(mu_);
  if (!core_) return {};
  std::lock_guard clock(core_->mu);
  return core_->stopped ? std::string() : core_->addr;
}

}  // namespace server

#include "server/session.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "server/peer.h"

namespace server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace log = base::log;

namespace {

// What a connection's first read of a request may take.
constexpr std::size_t kFirstReadBytes = 4096;

// Written to an HTTP/1.1 caller that has shut its sending side while its
// job waits: one that still reads takes it; a closed socket answers it
// with a reset.
constexpr std::string_view kInterimAnswer = "HTTP/1.1 100 Continue\r\n\r\n";
// The looks after it: the first soon (a reset comes back within a round
// trip), the later ones further apart, at most this far; and as far apart
// the timed looks beside the wait on the socket, for the systems whose
// wait misses a reset (Wine's).
constexpr std::chrono::milliseconds kFirstLook{5};
constexpr std::chrono::milliseconds kLastLook{1000};

// A malformed request, as opposed to a connection that failed.
bool IsHttpError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

}  // namespace

std::string EndpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

Session::Session(std::shared_ptr<Core> core, Stream::socket_type sock,
                 const std::optional<tcp::endpoint>& peer)
    : core_(std::move(core)),
      stream_(std::move(sock)),
      remote_(peer ? EndpointText(*peer) : std::string()),
      peer_ip_(peer ? peer->address().to_string() : std::string()),
      timer_(stream_.get_executor()) {
  beast::error_code ec;
  stream_.socket().set_option(tcp::no_delay(true), ec);
  stream_.socket().non_blocking(true, ec);  // a worker's write never waits (Answer)
  std::lock_guard lock(core_->mu);
  ++core_->per_peer[peer_ip_];
  order_ = ++core_->taken;
}

Session::~Session() { Leave(); }

void Session::Leave() {
  std::lock_guard lock(core_->mu);
  if (!std::exchange(counted_, false)) return;
  if (auto it = core_->per_peer.find(peer_ip_); it != core_->per_peer.end() && --it->second == 0)
    core_->per_peer.erase(it);
  core_->unproven.erase(order_);
  core_->sessions.erase(this);
  if (core_->sessions.empty()) core_->all_ended.notify_all();
}

void Session::Start(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard lock(s->core_->mu);
    if (s->core_->closing) return;  // dropped: its destructor closes the socket
    s->core_->sessions.emplace(s.get(), s);
    s->core_->unproven.emplace(s->order_, s);
  }
  asio::dispatch(s->stream_.get_executor(), [s] { s->ReadHead(); });
}

void Session::Close() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void Session::Evict() {
  Leave();
  Close();
}

void Session::ReadHead() {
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
std::chrono::milliseconds Session::HeadTimeout(bool first_request) const {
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
void Session::ParseHead() {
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

void Session::OnHead(beast::error_code ec) {
  answer_headers_.clear();  // of the request before on this connection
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
  if (auto origin = req.find(http::field::origin); origin != req.end())
    head.origin = std::string_view(origin->value());
  head.private_network = beast::iequals(req["Access-Control-Request-Private-Network"], "true");
  Admission a = Admit(core_->store, head, core_->limits.max_body, core_->auth_failures);
  if (!a.command) {
    if (a.refusal.status == 401) return RefuseToken(std::move(a.refusal));
    return Refuse(std::move(a.refusal));
  }
  if (!std::exchange(proven_, true)) {
    std::lock_guard lock(core_->mu);
    core_->unproven.erase(order_);  // kept over the unproven ones at the cap from now on
  }
  answer_headers_ = std::move(a.answer_headers);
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

// A wrong token is answered at once for the first failures of its address
// in a minute, later ones after a growing delay (AuthPenalty), which the
// connection waits out holding no thread. The delayed ones are counted in a
// WARN "Authentication failures delayed", at most one every 5 seconds.
void Session::RefuseToken(Response r) {
  const auto now = LogThrottle::Clock::now();
  const AuthPenalty::Verdict v = core_->auth_penalty.Failed(peer_ip_, now);
  if (v.delay.count() == 0) return Refuse(std::move(r));
  if (auto unlogged = core_->auth_delays.Note(now)) {
    log::Warn("Authentication failures delayed",
              {{"remote", peer_ip_},
               {"failures", v.failures},
               {"delay_ms", static_cast<std::int64_t>(v.delay.count())},
               {"delayed", static_cast<std::int64_t>(*unlogged + 1)}});
  }
  stream_.expires_never();
  timer_.expires_after(v.delay);
  timer_.async_wait([self = shared_from_this(), r = std::move(r)](beast::error_code ec) mutable {
    if (ec) return;  // closed meanwhile
    self->Refuse(std::move(r));
  });
}

void Session::ReadBody() {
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
  auto deadline =
      std::min(std::chrono::steady_clock::now() + core_->limits.body_idle_timeout, body_deadline_);
  stream_.expires_at(deadline);
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          self->OnBody(ec);
                        });
}

void Session::OnBody(beast::error_code ec) {
  if (ec == http::error::body_limit) return Refuse(TextResponse(413, "request body too large"));
  if (ec) {
    if (ec != http::error::partial_message && IsHttpError(ec))
      return Refuse(TextResponse(400, "failed to read body"));
    return CloseNow();
  }
  ReadBody();
}

// Hands the complete request to dispatch, this session its caller: a loop
// command answers at once, on the loop; any other is answered from its
// worker (Answer) or dropped (Dropped).
void Session::Dispatch() {
  busy_ = true;
  dispatch::Call call;
  call.command = command_;
  call.body = std::move(parser_->get().body());
  call.owner = core_.get();
  call.draining = &core_->draining;
  dispatch::Submit(core_->hub, std::move(call), shared_from_this());
}

// On the loop: the command goes to a worker, which owns the session until
// the answer is posted back. Until its turn comes the loop watches the
// socket (Look).
void Session::HandedOff() {
  stream_.expires_never();  // a command may take minutes
  log::Batch::Flush();      // this request's lines so far, before the worker's
  {
    std::lock_guard lock(socket_mu_);
    job_started_ = false;
    let_go_ = false;
    shut_sending_ = false;
    interim_sent_ = false;
  }
  look_after_ = kFirstLook;
  Watch();
  LookAfter(kLastLook);
}

// Waits for the socket to have something to say while the job waits: its
// peer's end of stream, a reset, or more bytes.
void Session::Watch() {
  stream_.socket().async_wait(tcp::socket::wait_read,
                              [self = shared_from_this()](beast::error_code ec) {
                                if (!ec) self->Look(false);
                              });
}

// A look after delay, in place of the one the timer held.
void Session::LookAfter(std::chrono::milliseconds delay) {
  timer_.expires_after(delay);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->Look(true);
  });
}

// What the socket says, while the job's turn has not come (on the loop;
// the lock keeps the turn from coming meanwhile, so the interim answer goes
// out whole before any of the final one).
void Session::Look(bool timed) {
  PeerState state;
  bool http11;
  {
    std::lock_guard lock(socket_mu_);
    if (job_started_ || let_go_ || !stream_.socket().is_open()) return;
    state = PeerStateOf(stream_.socket().native_handle());
    http11 = parser_->get().version() >= 11;
    if (state == PeerState::kShutSending) {
      shut_sending_ = true;
      if (http11 && !interim_sent_) {
        interim_sent_ = true;
        beast::error_code ec;
        const std::size_t n = stream_.socket().write_some(asio::buffer(kInterimAnswer), ec);
        // A socket that cannot take 25 bytes at once is not being read.
        if (ec || n != kInterimAnswer.size()) state = PeerState::kGone;
      }
    }
    if (state == PeerState::kGone) let_go_ = true;
  }
  switch (state) {
    case PeerState::kGone: return LetGo();
    case PeerState::kThere:  // nothing yet: the look that found it goes on
      if (timed) return LookAfter(kLastLook);
      return Watch();
    case PeerState::kSending: return;  // its next request: it is there
    case PeerState::kShutSending:
      if (!http11) return;  // HTTP/1.0: nothing tells; it keeps its job
      // The end of stream stays readable: the looks for the reset that
      // would answer the interim answer are timed, each a little later.
      LookAfter(look_after_);
      look_after_ = std::min(look_after_ * 4, kLastLook);
      return;
  }
}

// The caller has gone while its job waited: counted out at once and
// closed, and its job dropped now if it waits in its printer's queue. A
// job not there yet (on its way to a worker, or just started) is dropped
// when its turn asks Gone.
void Session::LetGo() {
  Leave();
  CloseNow();
  Left("the caller has gone");
}

// Asked from a worker when the job's turn has come: from now on the job is
// the worker's and the watch is over. The lock keeps a close or a look on
// the loop from coming between.
std::optional<std::string> Session::Gone() {
  std::lock_guard lock(socket_mu_);
  job_started_ = true;
  if (let_go_) return "the caller has gone";
  if (!stream_.socket().is_open()) return std::nullopt;  // Shutdown: the answer finds it closed
  switch (PeerStateOf(stream_.socket().native_handle())) {
    case PeerState::kGone: return "the caller has gone";
    case PeerState::kShutSending: shut_sending_ = true; break;
    case PeerState::kThere:
    case PeerState::kSending: break;
  }
  return std::nullopt;
}

void Session::Answer(dispatch::Answer answer) {
  bool shut_sending;
  {
    std::lock_guard lock(socket_mu_);
    job_started_ = true;  // no interim answer after this one's first byte
    shut_sending = shut_sending_;
  }
  // A caller that has shut its sending side sends no next request.
  const bool keep_alive = parser_->keep_alive() && !core_->draining && !shut_sending;
  if (stream_.get_executor().running_in_this_thread()) {
    return Write(std::move(answer.envelope), keep_alive);
  }
  MakeReply(std::move(answer.envelope), keep_alive);
  // What the socket takes at once goes out from here: the caller has its
  // answer without waiting for the loop to wake. The loop writes the rest,
  // under the write deadlines, or goes on to the next request.
  bool done = false;
  {
    std::lock_guard lock(socket_mu_);
    beast::error_code ec;
    if (stream_.socket().is_open()) written_ += stream_.socket().write_some(Unwritten(), ec);
    done = AllWritten();
  }
  PostToLoop([self = shared_from_this(), done] {
    self->timer_.cancel();  // the watch of the wait is over
    beast::error_code ec;
    self->stream_.socket().cancel(ec);
    if (done) return self->Written();
    self->write_deadline_ = std::chrono::steady_clock::now() + self->core_->limits.write_timeout;
    self->WriteSome();
  });
}

// A job that is not run is answered nowhere: its connection is closed.
void Session::Dropped(std::string_view) {
  PostToLoop([self = shared_from_this()] { self->CloseNow(); });
}

// Runs fn on the loop, unless the loop has finished.
template <typename Fn>
void Session::PostToLoop(Fn&& fn) {
  std::lock_guard lock(core_->mu);
  if (core_->stopped) return;
  asio::post(stream_.get_executor(), std::forward<Fn>(fn));
}

// Answers without reading the rest of the request, so the connection
// cannot carry another one.
void Session::Refuse(Response r) { Write(std::move(r), false); }

void Session::Write(Response r, bool keep_alive) {
  busy_ = true;  // a worker's session is busy already, and Drain reads it on the loop
  MakeReply(std::move(r), keep_alive);
  write_deadline_ = std::chrono::steady_clock::now() + core_->limits.write_timeout;
  WriteSome();
}

void Session::MakeReply(Response r, bool keep_alive) {
  // An HTTP/1.0 request is answered in 1.0, any other in 1.1.
  const bool v10 = parser_ && parser_->is_header_done() && parser_->get().version() == 10;
  // The head is written by hand, the fields Beast's serializer would write
  // in its order: its buffer sequences cost a ping about a tenth of the
  // hub's throughput.
  head_.clear();
  head_.append(v10 ? "HTTP/1.0 " : "HTTP/1.1 ").append(std::to_string(r.status));
  head_.append(" ").append(http::obsolete_reason(static_cast<http::status>(r.status)));
  const bool no_content = r.status == 204;  // a 204 has neither field
  if (!no_content) head_.append("\r\nContent-Type: ").append(r.content_type);
  if (r.content_type.starts_with("text/plain")) head_.append("\r\nX-Content-Type-Options: nosniff");
  if (!r.allow.empty()) head_.append("\r\nAllow: ").append(r.allow);
  for (const Headers* fields : {&r.headers, &answer_headers_}) {
    for (const auto& [name, value] : *fields)
      head_.append("\r\n").append(name).append(": ").append(value);
  }
  if (v10 && keep_alive) head_.append("\r\nConnection: keep-alive");
  if (!v10 && !keep_alive) head_.append("\r\nConnection: close");
  if (!no_content) head_.append("\r\nContent-Length: ").append(std::to_string(r.body.size()));
  head_.append("\r\n\r\n");
  body_ = std::move(r.body);
  written_ = 0;
  keep_alive_ = keep_alive;
}

std::array<asio::const_buffer, 2> Session::Unwritten() const {
  std::array<asio::const_buffer, 2> rest{asio::buffer(head_), asio::buffer(body_)};
  if (written_ < head_.size()) {
    rest[0] += written_;
  } else {
    rest[0] = asio::const_buffer();
    rest[1] += written_ - head_.size();
  }
  return rest;
}

bool Session::AllWritten() const { return written_ == head_.size() + body_.size(); }

// Writes what is left of the answer; each piece must be taken within the
// idle time, the whole within the write time.
void Session::WriteSome() {
  stream_.expires_at(std::min(std::chrono::steady_clock::now() + core_->limits.write_idle_timeout,
                              write_deadline_));
  stream_.async_write_some(Unwritten(),
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             if (ec) return self->CloseNow();
                             self->written_ += n;
                             if (!self->AllWritten()) return self->WriteSome();
                             self->Written();
                           });
}

void Session::Written() {
  std::string().swap(body_);  // a large answer is not kept for the next
  busy_ = false;
  if (!keep_alive_ || core_->draining) return CloseNow();
  ReadHead();
}

void Session::CloseNow() {
  timer_.cancel();
  std::lock_guard lock(socket_mu_);
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace server

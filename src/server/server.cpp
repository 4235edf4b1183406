#include "server/server.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <climits>
#include <condition_variable>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "base/json.h"
#include "base/log.h"
#include "server/executor.h"

namespace server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using base::json::Object;
using base::json::Value;
namespace log = base::log;

bool IsServerClosed(const Error& e) { return e.text() == kServerClosed; }

namespace {
// The cause attached to a bind that found its address taken.
constexpr std::string_view kAddressInUseCause = "address in use";
}  // namespace

bool IsAddressInUse(const Error& e) {
  return e.cause() != nullptr && e.root().text() == kAddressInUseCause;
}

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

Response Server::handleCommand(const std::string& command, const std::string& body,
                               const std::string& /*remote*/) {
  return HandleCommand(Hub, command, body);
}

Response HandleCommand(hub::Hub& hub, const std::string& command, const std::string& body) {
  Object params;
  std::string payload;
  if (auto doc = base::json::Parse(body); doc && doc->is_object()) {
    const Object& o = doc->as_object();
    if (auto it = o.find("params"); it != o.end() && it->second.is_object())
      params = it->second.as_object();
    if (auto it = o.find("payload"); it != o.end() && it->second.is_string())
      payload = it->second.as_string();
  }

  hub::Outcome out = hub.Process(command, params, payload);

  Object env;
  env.emplace("input", Object{{"command", command}, {"params", std::move(params)},
                              {"raw_input", body}});
  if (out.error) {
    env.emplace("error", out.error->text());
    env.emplace("output", out.result ? std::move(*out.result) : Value(out.error->text()));
  } else {
    env.emplace("output", out.result ? std::move(*out.result) : Value());
  }
  Response r{200, "application/json", {}};
  base::json::EncodeTo(r.body, env);
  r.body += '\n';
  return r;
}

Response Server::ServeHTTP(std::string_view method, std::string_view target,
                           std::string_view authorization, const std::string& body,
                           const std::string& remote) {
  Route route = Match(method, target);
  if (route.kind == Route::kNotFound) return TextResponse(404, "404 page not found");
  if (route.kind == Route::kMethodNotAllowed) return TextResponse(405, "Method Not Allowed");
  if (!Authorized(authorization)) return TextResponse(401, "invalid token");
  log::Info("HTTP request",
            {{"method", std::string(method)}, {"command", route.command}, {"remote", remote}});
  return handleCommand(route.command, body, remote);
}

// ---------------------------------------------------------------------------
// Connections. The listener runs on the thread of ListenAndServe; every
// connection has a thread of its own (from the executor) that reads its
// requests, runs their commands and writes the answers, so a command that
// blocks holds up only its own connection. Reads and writes wait at most
// the limits' times.

class Connection;

struct Server::Core {
  // Commands may outlive the Server object (a window restart), so the core
  // refers only to what lives for the whole process: the hub and the store.
  Core(hub::Hub& h, config::Store& st, Limits l) : hub(h), store(st), limits(l) {}

  hub::Hub& hub;
  config::Store& store;
  Limits limits;
  asio::io_context ioc{1};  // the listener only
  tcp::acceptor acceptor{ioc};
  std::string addr;

  std::mutex mu;  // guards the members below
  bool stopped = false;  // the listener's io_context has finished
  bool closing = false;
  std::set<Connection*> connections;
  std::condition_variable all_ended;  // signalled when connections empties
};

// A socket whose reads and writes give up after a deadline: Beast's
// synchronous read and write run over it.
class TimedSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  explicit TimedSocket(tcp::socket s) : sock_(std::move(s)) {
    beast::error_code ec;
    sock_.non_blocking(true, ec);
    sock_.set_option(tcp::no_delay(true), ec);
  }
  executor_type get_executor() { return sock_.get_executor(); }
  tcp::socket& socket() { return sock_; }
  void expires_after(std::chrono::milliseconds d) {
    deadline_ = std::chrono::steady_clock::now() + d;
  }

  template <typename Buffers>
  size_t read_some(const Buffers& b, beast::error_code& ec) {
    for (;;) {
      size_t n = sock_.read_some(b, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      if (!Wait(POLLIN, ec)) return 0;
    }
  }
  template <typename Buffers>
  size_t write_some(const Buffers& b, beast::error_code& ec) {
    for (;;) {
      size_t n = sock_.write_some(b, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      if (!Wait(POLLOUT, ec)) return 0;
    }
  }
  template <typename Buffers>
  size_t read_some(const Buffers& b) {
    beast::error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <typename Buffers>
  size_t write_some(const Buffers& b) {
    beast::error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool Wait(short events, beast::error_code& ec) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ec = beast::error::timeout;
      return false;
    }
    int ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    pollfd p{sock_.native_handle(), events, 0};
#ifdef _WIN32
    int r = WSAPoll(&p, 1, ms);
#else
    int r = ::poll(&p, 1, ms);
#endif
    if (r == 0) {
      ec = beast::error::timeout;
      return false;
    }
    ec = {};
    return true;  // ready, interrupted or failed: the next attempt tells
  }

  tcp::socket sock_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

class Connection {
 public:
  Connection(std::shared_ptr<Server::Core> core, tcp::socket sock)
      : core_(std::move(core)), stream_(std::move(sock)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    remote_ = ec ? std::string() : EndpointText(ep);
  }

  // Serves requests until the peer leaves, a request ends the connection,
  // a time-out passes or the server shuts down.
  void Serve() {
    {
      std::lock_guard lock(core_->mu);
      if (core_->closing) return Close();
      core_->connections.insert(this);
    }
    while (ServeOne()) {
    }
    {
      // Out of the set first: Shutdown reaches the socket only through it.
      std::lock_guard lock(core_->mu);
      core_->connections.erase(this);
      if (core_->connections.empty()) core_->all_ended.notify_all();
    }
    Close();
  }

  // Wakes the connection's thread out of any read or write; the thread
  // then ends and closes the socket itself. Called with core->mu held, so
  // the socket is still open.
  void Interrupt() {
#ifdef _WIN32
    ::shutdown(stream_.socket().native_handle(), SD_BOTH);
#else
    ::shutdown(stream_.socket().native_handle(), SHUT_RDWR);
#endif
  }

 private:
  using Parser = http::request_parser<http::string_body>;

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  // One request and its answer; false when the connection must end.
  bool ServeOne() {
    Parser parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(core_->limits.max_body);
    beast::error_code ec;
    stream_.expires_after(core_->limits.head_timeout);
    http::read_header(stream_, buffer_, parser, ec);
    if (ec) {
      if (ec == http::error::end_of_stream || ec == http::error::partial_message) return false;
      if (ec == http::error::header_limit)
        return Refuse(parser, 431, "Request Header Fields Too Large");
      // A declared length over the limit stops the parser inside the head.
      if (ec == http::error::body_limit) return Refuse(parser, 413, "request body too large");
      if (IsHttpError(ec)) return Refuse(parser, 400, "Bad Request");
      return false;  // reset, timed out or shut down
    }
    auto& req = parser.get();
    Server::Route route = Server::Match(std::string_view(req.method_string()),
                                        std::string_view(req.target()));
    if (route.kind == Server::Route::kNotFound) return Refuse(parser, 404, "404 page not found");
    if (route.kind == Server::Route::kMethodNotAllowed)
      return Refuse(parser, 405, "Method Not Allowed", /*allow_post=*/true);
    auto auth = req.find(http::field::authorization);
    if (!CheckToken(core_->store,
                    auth == req.end() ? std::string_view() : std::string_view(auth->value())))
      return Refuse(parser, 401, "invalid token");
    if (auto len = parser.content_length(); len && *len > core_->limits.max_body)
      return Refuse(parser, 413, "request body too large");
    log::Info("HTTP request", {{"method", std::string(req.method_string())},
                               {"command", route.command},
                               {"remote", remote_}});

    if (!parser.is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont(http::status::continue_, req.version());
      stream_.expires_after(core_->limits.write_timeout);
      http::write(stream_, cont, ec);
      if (ec) return false;
    }
    while (!parser.is_done()) {
      // The time-out counts from the last piece that arrived.
      stream_.expires_after(core_->limits.body_idle_timeout);
      http::read_some(stream_, buffer_, parser, ec);
      if (ec == http::error::body_limit) return Refuse(parser, 413, "request body too large");
      if (ec) {
        if (ec != http::error::partial_message && IsHttpError(ec))
          return Refuse(parser, 400, "failed to read body");
        return false;
      }
    }
    Response r = HandleCommand(core_->hub, route.command, req.body());
    return Write(req.version(), std::move(r), parser.keep_alive(), false);
  }

  // Answers without reading the rest of the request, so the connection
  // cannot carry another one.
  bool Refuse(const Parser& parser, int status, std::string_view text, bool allow_post = false) {
    unsigned version = parser.is_header_done() ? parser.get().version() : 11;
    Write(version, TextResponse(status, text), false, allow_post);
    return false;
  }

  bool Write(unsigned version, Response r, bool keep_alive, bool allow_post) {
    http::response<http::string_body> res(static_cast<http::status>(r.status), version);
    res.set(http::field::content_type, r.content_type);
    if (r.content_type.starts_with("text/plain")) res.set("X-Content-Type-Options", "nosniff");
    if (allow_post) res.set(http::field::allow, "POST");
    res.body() = std::move(r.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    beast::error_code ec;
    stream_.expires_after(core_->limits.write_timeout);
    http::write(stream_, res, ec);
    return !ec && keep_alive;
  }

  std::shared_ptr<Server::Core> core_;
  TimedSocket stream_;
  beast::flat_buffer buffer_;
  std::string remote_;
};

namespace {

void Accept(const std::shared_ptr<Server::Core>& core) {
  core->acceptor.async_accept([core](beast::error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !core->acceptor.is_open()) return;
    if (!ec) {
      auto conn = std::make_shared<Connection>(core, std::move(sock));
      // Without a thread to be had, the connection is dropped (its
      // destructor closes it) and the hub keeps accepting others.
      (void)Executor::Default().Run([conn] { conn->Serve(); });
    }
    // Other accept failures (a reset before accept, out of descriptors)
    // concern one connection; keep accepting.
    Accept(core);
  });
}

// "host:port" → endpoint. The host may be a name, an address or empty (all
// interfaces); IPv6 addresses come in brackets.
base::Result<tcp::endpoint> Resolve(asio::io_context& ioc, const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos)
    return base::Fail("address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return base::Fail("address " + addr + ": missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return base::Fail("address " + addr + ": too many colons in address");
  }
  unsigned p = 0;
  auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || perr != std::errc() || end != port.data() + port.size() || p > 65535)
    return base::Fail("address " + addr + ": invalid port");
  if (host.empty()) return tcp::endpoint(tcp::v4(), static_cast<unsigned short>(p));
  beast::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(a, static_cast<unsigned short>(p));
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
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
    if (closed_ || core_) return base::Fail(std::string(kServerClosed));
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
    return base::Fail(
        Error::WithCause(failed.error().text(), Error(std::string(kAddressInUseCause))));
  }
  core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + ErrText(ec));
  core->addr = EndpointText(core->acceptor.local_endpoint(ec));

  log::Info("Starting server", {{"addr", addr}});
  {
    std::lock_guard lock(core->mu);
    if (core->closing) core->acceptor.close(ec);  // Shutdown came first
  }
  Accept(core);
  core->ioc.run();

  // Serving has ended. Run what commands handed back meanwhile, so their
  // sessions (and this core) are released, and refuse later hand-backs.
  {
    std::lock_guard lock(core->mu);
    core->stopped = true;
  }
  core->ioc.restart();
  core->ioc.poll();
  bool closed;
  {
    std::lock_guard lock(mu_);
    closed = closed_;
  }
  if (closed) return base::Fail(std::string(kServerClosed));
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
  {
    std::lock_guard lock(core->mu);
    core->closing = true;
    for (Connection* c : core->connections) c->Interrupt();
    if (core->stopped) return base::Ok();
    // The acceptor belongs to the listener's thread: close it there.
    asio::post(core->ioc, [core, done] {
      beast::error_code ec;
      core->acceptor.close(ec);
      done->set_value();
    });
  }
  if (!core->ioc.get_executor().running_in_this_thread()) finished.wait();
  return base::Ok();
}

void Server::WaitConnectionsEnded() {
  std::shared_ptr<Core> core;
  {
    std::lock_guard lock(mu_);
    core = core_;
  }
  if (!core) return;
  std::unique_lock lock(core->mu);
  core->all_ended.wait(lock, [&] { return core->connections.empty(); });
}

std::string Server::Addr() const {
  std::lock_guard lock(mu_);
  if (!core_) return {};
  std::lock_guard clock(core_->mu);
  return core_->stopped ? std::string() : core_->addr;
}

}  // namespace server

#include "server/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <algorithm>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strings.h"
#include "server/listen.h"
#include "server/request.h"
#include "server/session.h"

namespace server {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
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

std::string ListenFailureText(const std::string& addr, const Error& e) {
  if (IsAddressInUse(e)) return AddressInUseText(addr);
  std::string why = e.text();
  const std::string own = "listen tcp " + addr + ": ";
  if (why.starts_with(own)) why.erase(0, own.size());
  return "Cannot listen on " + addr + ": " + why;
}

std::string NormalizeAddr(const std::string& host, std::int64_t port) {
  const std::string p = std::to_string(port);
  if (host.starts_with('[')) return host.ends_with(']') ? host + ":" + p : host;
  const std::size_t colons = static_cast<std::size_t>(std::count(host.begin(), host.end(), ':'));
  if (colons > 1) return "[" + host + "]:" + p;  // an IPv6 address, bare
  if (colons == 1) return host;
  return host + ":" + p;
}

namespace {

// The text of the error that ListenAndServe returns after Shutdown.
constexpr std::string_view kServerClosed = "http: Server closed";

std::unexpected<Error> ServerClosed() {
  return base::Fail(std::string(kServerClosed), base::ErrorKind::kClosed);
}

std::string ErrText(const boost::system::error_code& ec) {
  std::string m = ec.message();
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// The listener: it takes each connection (or refuses it past the cap or its
// peer's share) and starts its session; Shutdown and Drain end serving.

namespace {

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

// The oldest open connection that has not yet proven its token, taken out
// of Core::unproven; null when every open one has.
std::shared_ptr<Session> OldestUnproven(Core& core) {
  std::lock_guard lock(core.mu);
  while (!core.unproven.empty()) {
    auto s = core.unproven.begin()->second.lock();
    core.unproven.erase(core.unproven.begin());
    if (s) return s;
  }
  return nullptr;
}

// A new connection is refused past its peer's share (Limits::max_per_peer).
// At the cap it takes the place of the oldest connection that has not
// proven its token, which is closed; when there is none it is refused.
// Refusals and closings are logged at most every 5 seconds each kind, with
// how many since the last line.
void TakeConnection(const std::shared_ptr<Core>& core, Session::Stream::socket_type sock) {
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
  std::shared_ptr<Session> evicted;
  if (open >= core->limits.max_connections && from_peer < core->limits.max_per_peer &&
      (evicted = OldestUnproven(*core))) {
    evicted->Evict();
    if (auto unlogged = core->evictions.Note(now)) {
      log::Warn("Connection closed to make room",
                {{"remote", evicted->Remote()},
                 {"limit", static_cast<std::int64_t>(core->limits.max_connections)},
                 {"closed", static_cast<std::int64_t>(*unlogged + 1)}});
    }
    Session::Start(std::make_shared<Session>(core, std::move(sock), peer));
  } else if (open >= core->limits.max_connections) {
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

void Accept(const std::shared_ptr<Core>& core) {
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

// The handlers ready at one time, at most this many, make a round.
constexpr int kRoundHandlers = 64;

// Runs the loop until it has nothing left to do, in rounds: a round waits
// for a handler and runs it, then the others that are ready. The round's
// log lines go out in one write when it ends (log::Batch), so a burst of
// pings costs a write a round rather than three a request; a session
// flushes them before it hands a request to a worker (whose lines follow).
void RunLoop(asio::io_context& ioc) {
  for (;;) {
    log::Batch batch;
    if (ioc.run_one() == 0) return;
    for (int i = 1; i < kRoundHandlers && ioc.poll_one() > 0; ++i) {
    }
  }
}

}  // namespace

std::unique_ptr<Server> Server::New(hub::Hub& hub, config::Store& store, Limits limits) {
  return std::unique_ptr<Server>(new Server(hub, store, limits));
}

Server::Server(hub::Hub& hub, config::Store& store, Limits limits)
    : Hub(hub), store_(store), limits_(limits), auth_failures_(std::make_unique<LogThrottle>()) {}

Server::~Server() { (void)Shutdown(); }

Response Server::ServeHTTP(std::string_view method, std::string_view target,
                           std::string_view authorization, const std::string& body,
                           const std::string& remote) {
  RequestHead head{method, target, authorization, true, body.size(), remote};
  Admission a = Admit(store_, head, limits_.max_body, *auth_failures_);
  if (!a.command) return std::move(a.refusal);
  dispatch::Call call;
  call.command = std::move(*a.command);
  call.body = body;
  return dispatch::Await(Hub, std::move(call)).envelope;
}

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
  SetListenOptions(core->acceptor);
  core->acceptor.bind(*ep, ec);
  if (ec) {
    auto failed = fail("bind: " + ErrText(ec));
    if (!BindFoundAddressTaken(ec)) return failed;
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
  // The loop runs here until serving ends; commands run on the pools and
  // never on this thread, which returns as soon as serving ends.
  RunLoop(core->ioc);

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
std::vector<std::shared_ptr<Session>> SessionsWhere(Core& core, Keep keep) {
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
  dispatch::DropWaiting(core.get());
  {
    std::unique_lock lock(core->mu);
    core->all_ended.wait_for(lock, grace, [&] { return core->sessions.empty() || core->stopped; });
  }
  for (const dispatch::Running& job : dispatch::RunningFor(core.get()))
    log::Warn("Job cut short", {{"cmd", job.command}, {"printer", job.printer}});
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

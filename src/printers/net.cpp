/*
 * Opens TCP connections to printers and moves bytes over them, with every wait bounded by a time
 * limit. DialTCP splits the address, has Resolve turn the host into endpoints and tries them
 * through ConnectOne, all against one shared deadline. The connected socket ends up in an Impl
 * that the TcpConnection owns and closes. Write and Read try the socket first and wait for
 * readiness only when it would block.
 */
#include "printers/net.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "printers/net_socket.h"

namespace printers {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// Never negative, and rounded up: 0.3 ms left gives 1 ms, so zero means the deadline has really
// passed.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// How one connect attempt ended.
struct Attempt {
  error_code error;
  bool timed_out = false;
};

// Connects a new socket to endpoint by deadline; socket is left open only
// when connected.
Attempt ConnectOne(const tcp::endpoint& endpoint, Clock::time_point deadline,
                   sockets::Handle& socket) {
  sockets::Handle s = sockets::kNoSocket;
  if (auto ec = sockets::Open(endpoint, s)) return {ec};
  Attempt attempt;
  bool in_progress = false, ready = true;
  attempt.error = sockets::StartConnect(s, endpoint, in_progress);
  if (!attempt.error && in_progress) {
    attempt.error = sockets::WaitReady(s, sockets::Wait::kWrite, Left(deadline), ready);
    if (!attempt.error && !ready) attempt.timed_out = true;
    // Ready only means that the attempt has ended, in success or failure; the socket's own error
    // tells which.
    if (!attempt.error && ready) attempt.error = sockets::ConnectError(s);
  }
  if (attempt.error || attempt.timed_out) {
    sockets::Close(s);
  } else {
    // Ownership passes to the caller here. On failure the caller's handle is left untouched, so
    // there is nothing for it to close.
    socket = s;
  }
  return attempt;
}

// The addresses host resolves to, within deadline. A numeric host is never
// sent to a name service, nor is a resolver made for it (Asio's resolver
// starts a thread of its own).
Attempt Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                std::vector<tcp::endpoint>& out) {
  error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    out.emplace_back(ip, port);
    return {};
  }
  asio::io_context io{1};
  tcp::resolver resolver{io};
  std::optional<error_code> result;
  resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                         [&](const error_code& rec, const tcp::resolver::results_type& found) {
                           result = rec;
                           for (const auto& entry : found) out.push_back(entry.endpoint());
                         });
  io.run_for(Left(deadline));
  if (!result) {
    // Out of time: cancel the lookup and let its handler finish.
    resolver.cancel();
    io.restart();
    // The handler writes to result and out by reference, so it must have run before this function
    // returns. It may still deliver addresses, which are dropped because the time is up.
    io.run();
    out.clear();
    return {{}, true};
  }
  return {*result};
}

}  // namespace

// A socket equal to kNoSocket marks the connection as closed.
struct TcpConnection::Impl {
  sockets::Handle socket = sockets::kNoSocket;
  std::string address;  // as dialled, for error texts
  std::chrono::milliseconds write_timeout = kWriteTimeout;
};

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  // impl_ is null after a move, so destroying the moved-from object does nothing.
  if (!impl_ || impl_->socket == sockets::kNoSocket) return;
  sockets::Close(impl_->socket);
  // Makes a second Close harmless, such as the destructor's after an explicit one; otherwise it
  // could close a descriptor number already reused elsewhere.
  impl_->socket = sockets::kNoSocket;
}

void TcpConnection::SetWriteTimeout(std::chrono::milliseconds timeout) {
  impl_->write_timeout = timeout;
}

// The timeout limits a stall, not the whole job: at 200 ms, a printer that takes some bytes every
// 150 ms is never cut off. Empty data succeeds without a send. Success means that the system took
// the bytes, not that they were printed.
base::Status TcpConnection::Write(std::string_view data) {
  // The deadline moves on with every byte the peer takes.
  auto deadline = Clock::now() + impl_->write_timeout;
  while (!data.empty()) {
    std::size_t sent = 0;
    error_code ec = sockets::Send(impl_->socket, data.data(), data.size(), sent);
    data.remove_prefix(sent);
    if (sent > 0) deadline = Clock::now() + impl_->write_timeout;
    if (ec == asio::error::would_block) {
      bool ready = false;
      ec = sockets::WaitReady(impl_->socket, sockets::Wait::kWrite, Left(deadline), ready);
      if (!ec && !ready)
        return base::Fail("write tcp " + impl_->address + ": " + kIOTimeout,
                          base::ErrorKind::kTimedOut);
    }
    // The printer dropped the connection: it is no longer there to take the job.
    if (ec)
      return base::Fail("write tcp " + impl_->address + ": " + ec.message(),
                        base::ErrorKind::kUnreachable);
  }
  return base::Ok();
}

// Unlike Write, the deadline is fixed at the start. Running out of time is not an error but a
// result of 0 bytes. A timeout of zero still makes one attempt to receive before giving up.
base::Result<std::size_t> TcpConnection::Read(char* buffer, std::size_t size,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    std::size_t got = 0;
    error_code ec = sockets::Receive(impl_->socket, buffer, size, got);
    if (!ec) return got;
    if (ec == asio::error::would_block) {
      const auto left = Left(deadline);
      if (left.count() == 0) return std::size_t{0};
      bool ready = false;
      ec = sockets::WaitReady(impl_->socket, sockets::Wait::kRead, left, ready);
      if (!ec && !ready) return std::size_t{0};
      if (!ec) continue;
    }
    return base::Fail("read tcp " + impl_->address + ": " + ec.message());
  }
}

std::string TcpConnection::PeerIP() const {
  tcp::endpoint peer;
  if (sockets::PeerAddress(impl_->socket, peer)) return std::string();
  return peer.address().to_string();
}

base::Result<TcpConnection> DialTCP(std::string_view address, std::chrono::milliseconds timeout) {
  auto split = base::SplitHostPort(address);
  // A malformed address fails before anything is dialled, without the kUnreachable kind that the
  // later failures carry.
  if (!split) return base::Fail("dial tcp: " + split.error().text());
  const auto deadline = Clock::now() + timeout;
  auto impl = std::make_unique<TcpConnection::Impl>();
  impl->address = std::string(address);
  const std::string prefix = "dial tcp " + impl->address + ": ";

  // Each address in turn, as long as time is left; the last failure is
  // the one reported.
  std::vector<tcp::endpoint> endpoints;
  Attempt attempt = Resolve(split->host, split->port, deadline, endpoints);
  for (const tcp::endpoint& endpoint : endpoints) {
    attempt = ConnectOne(endpoint, deadline, impl->socket);
    // A refusal moves on to the next endpoint, but a time-out ends the loop because the deadline
    // is shared. If Resolve failed, the loop has nothing to try and its error stays in attempt.
    if (attempt.timed_out || !attempt.error) break;
  }
  if (attempt.timed_out) {
    return base::Fail(prefix + std::make_error_code(std::errc::timed_out).message(),
                      base::ErrorKind::kUnreachable);
  }
  if (attempt.error)
    return base::Fail(prefix + attempt.error.message(), base::ErrorKind::kUnreachable);
  // Reached when the lookup succeeded but gave no address, so there is no error of its own to
  // report.
  if (endpoints.empty()) {
    return base::Fail(prefix + error_code(asio::error::host_not_found).message(),
                      base::ErrorKind::kUnreachable);
  }
  return TcpConnection(std::move(impl));
}

}  // namespace printers

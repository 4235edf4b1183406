/*
 * Implements the socket calls on POSIX, turning errno into Asio error codes. Open makes the
 * descriptor non-blocking from the start, so StartConnect, Send and Receive do not wait for the
 * peer; WaitReady does that, in poll. No state is kept between calls: the caller owns the
 * descriptor and has to pass it to Close.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "printers/net_socket.h"

namespace printers::sockets {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

error_code Code(int err) { return {err, asio::error::get_system_category()}; }

// POSIX allows the two names to have different values, so both are tested.
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

error_code Open(const asio::ip::tcp::endpoint& endpoint, Handle& socket) {
  // Setting the flags in the same call leaves no moment in which a fork and exec on another thread
  // could inherit the descriptor. On failure socket is -1, which equals kNoSocket.
  socket = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    IPPROTO_TCP);
  return socket < 0 ? Code(errno) : error_code();
}

void Close(Handle socket) { ::close(socket); }

error_code StartConnect(Handle socket, const asio::ip::tcp::endpoint& endpoint, bool& in_progress) {
  in_progress = false;
  if (::connect(socket, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return {};
  // An interrupted connect goes on in the background, as one in progress.
  if (errno == EINPROGRESS || errno == EINTR) {
    in_progress = true;
    return {};
  }
  return Code(errno);
}

error_code ConnectError(Handle socket) {
  int err = 0;
  socklen_t len = sizeof err;
  // Two errors are kept apart here: errno when getsockopt itself fails, err for the connect's
  // result. Reading SO_ERROR also clears it, so the result can be fetched only once.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Code(errno);
  return err ? Code(err) : error_code();
}

error_code WaitReady(Handle socket, Wait what, std::chrono::milliseconds timeout, bool& ready) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  // Fixed once, so that a poll restarted after a signal waits only for the rest: of 200 ms with a
  // signal at 150, another 50.
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  pollfd p{.fd = socket, .events = static_cast<short>(what == Wait::kRead ? POLLIN : POLLOUT)};
  while (true) {
    int wait_ms = -1;
    if (!forever) {
      // Rounded up, so that the wait never ends a little before its time.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The cap keeps the value within poll's int; 0 makes poll look once without waiting.
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    const int n = ::poll(&p, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Code(errno);
    // An error or hang-up counts as ready too: the call that follows says
    // which.
    ready = n > 0;
    return {};
  }
}

error_code Send(Handle socket, const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  while (true) {
    // MSG_NOSIGNAL: a peer that has gone is an error here, not a SIGPIPE.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      return {};
    }
    if (errno == EINTR) continue;
    return WouldBlock(errno) ? error_code(asio::error::would_block) : Code(errno);
  }
}

error_code Receive(Handle socket, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  while (true) {
    const ssize_t n = ::recv(socket, buffer, size, 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (n == 0) return asio::error::eof;
    if (errno == EINTR) continue;
    return WouldBlock(errno) ? error_code(asio::error::would_block) : Code(errno);
  }
}

error_code PeerAddress(Handle socket, asio::ip::tcp::endpoint& peer) {
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &len) != 0) return Code(errno);
  // sockaddr_storage has room for either address family; the copy is made only when the result
  // also fits the endpoint.
  if (len > peer.capacity()) return asio::error::invalid_argument;
  std::memcpy(peer.data(), &address, len);
  peer.resize(len);
  return {};
}

}  // namespace printers::sockets

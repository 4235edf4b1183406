/*
 * Implements the socket calls on Winsock, which reports errors through WSAGetLastError rather than
 * errno. Open starts Winsock on first use and returns a non-blocking socket, so it has to come
 * before the other calls; after that, waiting for the peer is left to WaitReady, in select.
 * LastError gives Send and Receive the would_block code that tells the caller to wait and try
 * again.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/error.hpp>
#include <algorithm>
#include <climits>
#include <cstring>

#include "printers/net_socket.h"

namespace printers::sockets {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

error_code Code(int err) { return {err, asio::error::get_system_category()}; }

error_code LastError() {
  const int err = ::WSAGetLastError();
  return err == WSAEWOULDBLOCK ? error_code(asio::error::would_block) : Code(err);
}

SOCKET S(Handle h) { return static_cast<SOCKET>(h); }

// Winsock takes lengths as int, so a larger size is cut to INT_MAX. Send and Receive report the
// count really moved, and the caller carries on from there.
int Clamp(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

error_code Open(const asio::ip::tcp::endpoint& endpoint, Handle& socket) {
  // Winsock is started once for the process and stays up.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  // WSAStartup returns its error directly, not through WSAGetLastError. The static keeps that
  // result, so after a failed start each later Open fails with the same code.
  if (started != 0) return Code(started);
  SOCKET s = ::WSASocketW(endpoint.protocol().family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Code(::WSAGetLastError());
  u_long on = 1;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) {
    // Read before closesocket, which may overwrite the thread's last error.
    const error_code ec = Code(::WSAGetLastError());
    ::closesocket(s);
    return ec;
  }
  socket = static_cast<Handle>(s);
  return {};
}

void Close(Handle socket) { ::closesocket(S(socket)); }

error_code StartConnect(Handle socket, const asio::ip::tcp::endpoint& endpoint, bool& in_progress) {
  in_progress = false;
  if (::connect(S(socket), endpoint.data(), static_cast<int>(endpoint.size())) == 0) return {};
  const int err = ::WSAGetLastError();
  // Winsock reports a connect under way on a non-blocking socket as WSAEWOULDBLOCK, where POSIX
  // has EINPROGRESS.
  if (err == WSAEWOULDBLOCK) {
    in_progress = true;
    return {};
  }
  return Code(err);
}

error_code ConnectError(Handle socket) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(S(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
    return Code(::WSAGetLastError());
  }
  return err ? Code(err) : error_code();
}

// select rather than WSAPoll: WSAPoll on older Windows never reports a
// connect that failed, and would wait out the whole time-out instead.
error_code WaitReady(Handle socket, Wait what, std::chrono::milliseconds timeout, bool& ready) {
  fd_set fds, failed;
  FD_ZERO(&fds);
  FD_ZERO(&failed);
  FD_SET(S(socket), &fds);
  // A failed connect shows in the exception set, not the write set.
  FD_SET(S(socket), &failed);
  timeval tv{};
  timeval* limit = nullptr;
  if (timeout.count() >= 0) {
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A negative timeout
    // skips this and leaves limit null, which makes select wait without end.
    const long long ms = std::min<long long>(timeout.count(), 1LL << 30);
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>(ms % 1000 * 1000);
    limit = &tv;
  }
  // Winsock ignores the first argument, so 0 will do.
  const int n = what == Wait::kRead ? ::select(0, &fds, nullptr, &failed, limit)
                                    : ::select(0, nullptr, &fds, &failed, limit);
  if (n == SOCKET_ERROR) return Code(::WSAGetLastError());
  // n counts both sets, so a failed connect is ready too, and ConnectError then gives the reason.
  ready = n > 0;
  return {};
}

error_code Send(Handle socket, const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  const int n = ::send(S(socket), data, Clamp(size), 0);
  if (n == SOCKET_ERROR) return LastError();
  sent = static_cast<std::size_t>(n);
  return {};
}

error_code Receive(Handle socket, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  const int n = ::recv(S(socket), buffer, Clamp(size), 0);
  if (n == SOCKET_ERROR) return LastError();
  if (n == 0) return asio::error::eof;
  got = static_cast<std::size_t>(n);
  return {};
}

error_code PeerAddress(Handle socket, asio::ip::tcp::endpoint& peer) {
  sockaddr_storage address{};
  int len = sizeof address;
  if (::getpeername(S(socket), reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    return Code(::WSAGetLastError());
  }
  // Checked before the copy, since the buffer above may be larger than what the endpoint can hold.
  if (static_cast<std::size_t>(len) > peer.capacity()) return asio::error::invalid_argument;
  std::memcpy(peer.data(), &address, static_cast<std::size_t>(len));
  peer.resize(static_cast<std::size_t>(len));
  return {};
}

}  // namespace printers::sockets

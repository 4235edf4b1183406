// The socket calls of the TCP client in net.cpp, one body per platform:
// a non-blocking socket, a connect that goes on in the background, a wait
// with a time-out, and sends and receives that never wait. Errors are codes
// in Asio's system category, so their texts are the ones Asio's own calls
// give ("Connection refused", "End of file").
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace printers::sockets {

#ifdef _WIN32
using Handle = std::uintptr_t;  // SOCKET
inline constexpr Handle kNoSocket = ~Handle{0};
#else
using Handle = int;
inline constexpr Handle kNoSocket = -1;
#endif

// A new non-blocking TCP socket for endpoint's address family, not
// inherited by programs the hub starts.
boost::system::error_code Open(const boost::asio::ip::tcp::endpoint& endpoint, Handle& socket);
void Close(Handle socket);

// Starts connecting socket to endpoint. Sets in_progress when the connect
// goes on in the background (wait for kWrite, then ask ConnectError); a
// connect that finished or failed at once leaves it false.
boost::system::error_code StartConnect(Handle socket,
                                       const boost::asio::ip::tcp::endpoint& endpoint,
                                       bool& in_progress);

// The result of a connect that WaitReady reported ready: no error when it
// connected.
boost::system::error_code ConnectError(Handle socket);

enum class Wait { kRead, kWrite };

// Waits until the socket is ready for what: kRead when data or the peer's
// close has come, kWrite when a send would not block or a connect has
// ended either way. A negative timeout waits without end. Sets ready to
// false when the time ran out first.
boost::system::error_code WaitReady(Handle socket, Wait what, std::chrono::milliseconds timeout,
                                    bool& ready);

// Sends what the socket takes now of size bytes, counted in sent; the error
// is would_block when it takes nothing.
boost::system::error_code Send(Handle socket, const char* data, std::size_t size,
                               std::size_t& sent);

// Receives what has come, up to size bytes, counted in got; would_block when
// nothing has, eof when the peer has closed the connection.
boost::system::error_code Receive(Handle socket, char* buffer, std::size_t size, std::size_t& got);

// The address of the connected peer.
boost::system::error_code PeerAddress(Handle socket, boost::asio::ip::tcp::endpoint& peer);

}  // namespace printers::sockets

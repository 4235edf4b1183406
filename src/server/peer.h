// What a connection's socket says about its peer, asked without waiting.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace server {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Where the peer of a connection stands, as far as its socket tells now.
enum class PeerState {
  // Nothing to read: it waits for its answer, as far as anyone can tell.
  kThere,
  // Bytes to read: it has sent more (its next request).
  kSending,
  // It has shut its sending side (its end of the stream is the next thing
  // to read). From the socket alone that is one of two things: a caller
  // that half-closed and still reads its answer (shutdown(SHUT_WR), as
  // `nc -N` and socat do), or one that closed the socket and is gone. Only
  // writing tells them apart: a closed socket's system answers the next
  // bytes that reach it with a reset, which this then reports as kGone.
  kShutSending,
  // It is gone: the connection was reset (or failed).
  kGone,
};

// Never waits, never takes a byte. The caller makes sure the socket is not
// closed meanwhile.
PeerState PeerStateOf(NativeSocket socket);

}  // namespace server

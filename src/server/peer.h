// What a connection's socket says about its peer, asked from outside the
// event loop.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace server {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// True when the peer has closed or reset the connection: the next read
// would find its end or an error. Never waits. A byte still to be read (the
// peer's next request) counts as a peer that is there. The caller makes
// sure the socket is not closed meanwhile.
bool PeerHasGone(NativeSocket socket);

}  // namespace server

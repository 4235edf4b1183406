// How the listener is set up where the systems differ.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

namespace server {

// Makes the address of acceptor (open, not yet bound) this program's alone
// while it listens, yet free to bind again at once after a restart: on
// POSIX SO_REUSEADDR (a restart need not wait out the old connections'
// TIME_WAIT), on Windows SO_EXCLUSIVEADDRUSE (there SO_REUSEADDR would let
// another program bind the same port while this one listens). A failure
// is ignored: the bind that follows tells whether the address is free.
void SetListenOptions(boost::asio::ip::tcp::acceptor& acceptor);

// Whether a failed bind means that another program holds the address: on
// POSIX EADDRINUSE; on Windows also WSAEACCES, which a bind gets when the
// holder took the port with SO_EXCLUSIVEADDRUSE, as every hub does.
bool BindFoundAddressTaken(const boost::system::error_code& ec);

// Raises the soft limit of open descriptors to wanted, never above the
// hard one and never lowering it, so that the connection cap and not the
// limit decides which connections are refused (the soft limit is often
// 1,024 while the hard one is far higher). Windows has no such limit on
// sockets: nothing to do there.
void RaiseDescriptorLimit(std::size_t wanted);

}  // namespace server

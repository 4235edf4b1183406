/*
 * Claims the listener's port exclusively on Windows and reads bind errors to match; the descriptor
 * limit is a no-op.
 */
#include <winsock2.h>

#include "server/listen.h"

namespace server {

void SetListenOptions(boost::asio::ip::tcp::acceptor& acceptor) {
  // The option's value is a four-byte BOOL, not a C++ bool.
  BOOL on = TRUE;
  ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

bool BindFoundAddressTaken(const boost::system::error_code& ec) {
  return ec == boost::asio::error::address_in_use || ec == boost::asio::error::access_denied;
}

void RaiseDescriptorLimit(std::size_t) {}

}  // namespace server

#include <winsock2.h>

#include "server/peer.h"

namespace server {

bool PeerHasGone(NativeSocket socket) {
  WSAPOLLFD p{};
  p.fd = socket;
  p.events = POLLRDNORM;
  const int n = ::WSAPoll(&p, 1, 0);
  if (n <= 0) return false;  // nothing to read: the peer waits for its answer
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char c;
  const int got = ::recv(socket, &c, 1, MSG_PEEK);
  if (got > 0) return false;
  return got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK;
}

}  // namespace server

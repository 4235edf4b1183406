#include <winsock2.h>

#include "server/peer.h"

namespace server {

PeerState PeerStateOf(NativeSocket socket) {
  WSAPOLLFD p{};
  p.fd = socket;
  p.events = POLLRDNORM;
  const int n = ::WSAPoll(&p, 1, 0);
  if (n <= 0) return PeerState::kThere;  // nothing to read: the peer waits for its answer
  if (p.revents & (POLLERR | POLLNVAL)) return PeerState::kGone;
  // POLLHUP comes with a graceful end of stream as well as with a reset:
  // the pending error tells them apart.
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
      err != 0)
    return PeerState::kGone;
  char c;
  const int got = ::recv(socket, &c, 1, MSG_PEEK);
  if (got > 0) return PeerState::kSending;
  if (got == 0) return PeerState::kShutSending;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? PeerState::kThere : PeerState::kGone;
}

}  // namespace server

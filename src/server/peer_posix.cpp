#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "server/peer.h"

namespace server {

PeerState PeerStateOf(NativeSocket socket) {
  pollfd p{.fd = socket, .events = POLLIN};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return PeerState::kThere;  // nothing to read: the peer waits for its answer
  // A reset shows as an error and as both directions shut (this side never
  // shuts its sending side while a caller waits). A reset that follows the
  // peer's end of stream is reported only so: a read there still finds the
  // end of stream first.
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return PeerState::kGone;
  char c;
  ssize_t got;
  do got = ::recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got > 0) return PeerState::kSending;
  if (got == 0) return PeerState::kShutSending;
  return errno == EAGAIN || errno == EWOULDBLOCK ? PeerState::kThere : PeerState::kGone;
}

}  // namespace server

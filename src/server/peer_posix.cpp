#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "server/peer.h"

namespace server {

bool PeerHasGone(NativeSocket socket) {
  pollfd p{.fd = socket, .events = POLLIN};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;  // nothing to read: the peer waits for its answer
  char c;
  ssize_t got;
  do got = ::recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  while (got < 0 && errno == EINTR);
  if (got > 0) return false;
  return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace server

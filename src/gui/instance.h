// One hub window per desktop session. The first windowed hub claims the
// session; a later one finds the claim taken, asks the first one's window to
// come to the front and ends, instead of starting a second server on the
// same port.
//
// Windows: a named mutex in the session's own namespace,
// "Local\VarendHub.Window"; the window is the holder's top-level window
// titled "Varend Hub". Elsewhere: an advisory lock (flock) on window.lock in
// the state directory (base::files::StateDir), which holds the holder's
// process id; its window is found on the X display by that id
// (_NET_WM_PID) and activated through the window manager
// (_NET_ACTIVE_WINDOW), or raised where there is none. The system releases
// either claim when the process ends, however it ends.
#pragma once

#include <cstdint>

namespace gui {

class SessionClaim {
 public:
  // Claims the session for this process, for the claim's lifetime. Never
  // fails: where no claim can be made at all (no state directory, a lock
  // that cannot be created) this process counts as the first.
  static SessionClaim Take();

  // False when another process holds the claim.
  bool First() const { return first_; }

  SessionClaim(SessionClaim&& other) noexcept;
  SessionClaim& operator=(SessionClaim&&) = delete;
  ~SessionClaim();

 private:
  SessionClaim(std::intptr_t handle, bool first) : handle_(handle), first_(first) {}
  std::intptr_t handle_ = -1;  // the mutex or the lock's descriptor; -1: none
  bool first_ = true;
};

// Asks the window of the hub that holds the claim to come to the front
// (restored when it was minimised); false when no such window was found.
bool BringClaimHolderToFront();

}  // namespace gui

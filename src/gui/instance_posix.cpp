// Xlib's macros (Status, None, Bool) come after the hub's own headers.
#include "base/files.h"
#include "gui/instance.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

namespace gui {
namespace {

namespace fs = std::filesystem;

fs::path LockPath() {
  fs::path dir = base::files::StateDir();
  return dir.empty() ? fs::path() : dir / "window.lock";
}

// The process id the holder wrote into the lock; 0 when unreadable.
long HolderPid() {
  const fs::path p = LockPath();
  if (p.empty()) return 0;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[32] = {};
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
}

// The top-level window of process pid: a child of the root (or, under a
// reparenting window manager, one level further down) whose _NET_WM_PID is
// pid. 0 when there is none.
Window FindWindowOf(Display* d, long pid) {
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", True);
  if (wm_pid == None) return 0;
  auto pid_of = [&](Window w) -> long {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long found = 0;
    if (XGetWindowProperty(d, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1) {
      found = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return found;
  };
  std::function<Window(Window, int)> search = [&](Window parent, int depth) -> Window {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
    Window hit = 0;
    for (unsigned int i = 0; i < n && !hit; ++i) {
      if (pid_of(children[i]) == pid) hit = children[i];
    }
    for (unsigned int i = 0; i < n && !hit && depth > 0; ++i) hit = search(children[i], depth - 1);
    if (children) XFree(children);
    return hit;
  };
  return search(DefaultRootWindow(d), 1);
}

}  // namespace

SessionClaim SessionClaim::Take() {
  const fs::path p = LockPath();
  if (p.empty()) return SessionClaim(-1, true);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return SessionClaim(-1, true);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return SessionClaim(-1, !taken);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.data(), pid.size());
  return SessionClaim(fd, true);
}

SessionClaim::SessionClaim(SessionClaim&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), first_(other.first_) {}

SessionClaim::~SessionClaim() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

bool BringClaimHolderToFront() {
  const long pid = HolderPid();
  if (pid <= 0) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window w = FindWindowOf(d, pid);
  if (w) {
    // A window manager takes the request; without one the window is mapped
    // and raised directly.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // from an application
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XMapRaised(d, w);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return w != 0;
}

}  // namespace gui

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/files.h"
#include "printers/device_file.h"
#include "printers/net.h"

namespace printers {
namespace {

using Clock = std::chrono::steady_clock;

base::Status WriteAll(int fd, const std::string& path, std::string_view data,
                      std::chrono::milliseconds timeout) {
  const auto failed = [&](const std::string& why) {
    return base::Fail("write " + path + ": " + why);
  };
  auto deadline = Clock::now() + timeout;
  // Set when the last wait said the device takes data and it then took
  // none: a driver without a wait of its own (the parallel port's) always
  // says so, and is given short pauses instead of a busy loop.
  bool said_ready = false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      deadline = Clock::now() + timeout;
      said_ready = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return failed(base::files::ErrnoText(n < 0 ? errno : EIO));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failed(kIOTimeout);
    if (said_ready) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      said_ready = false;
      continue;
    }
    pollfd p{.fd = fd, .events = POLLOUT};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (r < 0 && errno != EINTR) return failed(base::files::ErrnoText(errno));
    if (r == 0) return failed(kIOTimeout);
    said_ready = r > 0;
  }
  return base::Ok();
}

// A device another program holds open (a USB printer's one opener), or a
// program running from that file, is busy: another try may well succeed.
base::Status OpenError(const std::string& path, int err) {
  const bool held = err == EBUSY || err == ETXTBSY;
  return base::Fail("open " + path + ": " + base::files::ErrnoText(err),
                    held ? base::ErrorKind::kBusy : base::ErrorKind::kOther);
}

}  // namespace

base::Status WriteDevicePath(const std::string& path, std::string_view data,
                             std::chrono::milliseconds timeout) {
  // Non-blocking, so that every wait for the device carries the deadline; a
  // regular file takes no notice and is written as always. It also keeps
  // the open itself from waiting: for a serial line's carrier, or for a
  // FIFO's reader (a FIFO nobody reads fails at once with ENXIO).
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(path, errno);
  base::Status result = WriteAll(fd, path, data, timeout);
  // A device may report a failed transfer only when closed.
  if (::close(fd) != 0 && result) {
    result = base::Fail("close " + path + ": " + base::files::ErrnoText(errno));
  }
  return result;
}

base::Status CheckDevicePath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OpenError(path, errno);
  if (::access(path.c_str(), W_OK) != 0) return OpenError(path, errno);
  return base::Ok();
}

}  // namespace printers

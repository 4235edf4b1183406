// POSIX body of the program runner: posix_spawnp with pipes created
// close-on-exec, so a program started by another thread never holds our
// pipe ends (which would keep our reads from seeing end of file).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/files.h"
#include "base/process.h"

// POSIX leaves this declaration to the program. Run passes it on, so the child gets this process's
// environment.
extern char** environ;

namespace base::process {
namespace {

// Owns one descriptor, with -1 for none. Declaring the moves removes the copies, so two objects
// never close the same descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Going back to -1 prevents a second close, and it is also how Drain knows that a stream is
  // finished.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Status MakePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Fail("pipe: " + files::ErrnoText(errno));
  r = Fd(p[0]);
  w = Fd(p[1]);
  return Ok();
}

// Frees the action list on every return path of Run, but only if its initialization succeeded.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&a_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
  bool ok_ = false;
};

// Reads every open descriptor until each reaches end of file.
Status Drain(Fd& out_fd, std::string& out, Fd& err_fd, std::string& err) {
  char buf[65536];
  // With Capture::kCombined err_fd is empty from the start, so only one descriptor is polled. With
  // two, polling both keeps the child from blocking on a full pipe that nobody reads.
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Fd* owners[2];
    std::string* sinks[2];
    if (out_fd.get() >= 0) {
      fds[n] = {out_fd.get(), POLLIN, 0};
      owners[n] = &out_fd;
      sinks[n++] = &out;
    }
    if (err_fd.get() >= 0) {
      fds[n] = {err_fd.get(), POLLIN, 0};
      owners[n] = &err_fd;
      sinks[n++] = &err;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: " + files::ErrnoText(errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Tests for any event, not just POLLIN: a closed write end may show up as POLLHUP alone, and
      // only the read then returns the 0 that ends this stream.
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file, or a read error other than EINTR, ends this stream only; the next round
        // polls the other one alone.
        owners[i]->reset();
      }
    }
  }
  return Ok();
}

}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::string ExecutableSearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  // execvp's search path when PATH is not set.
  std::string path(::confstr(_CS_PATH, nullptr, 0), '\0');
  // confstr counts the closing null, so the last character is cut off: a result of 14 stands for
  // 13 characters of path.
  path.resize(::confstr(_CS_PATH, path.data(), path.size()) - 1);
  return path;
}

Result<Exit> Run(const std::string& program, const std::vector<std::string>& args,
                 Capture capture) {
  Fd out_r, out_w, err_r, err_w;
  if (auto s = MakePipe(out_r, out_w); !s) return Fail(s.error());
  if (capture == Capture::kSeparate) {
    if (auto s = MakePipe(err_r, err_w); !s) return Fail(s.error());
  }

  SpawnActions actions;
  if (!actions.ok()) return Fail("start " + program + ": " + files::ErrnoText(ENOMEM));
  // The actions run in the child in the order added. The copies made by dup2 on 1 and 2 stay open
  // across exec, while the pipe descriptors themselves close there. These calls return the error
  // number instead of setting errno, hence rc.
  int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), out_w.get(), 1);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(actions.get(),
                                          capture == Capture::kSeparate ? err_w.get() : out_w.get(),
                                          2);
  if (rc != 0) return Fail("start " + program + ": " + files::ErrnoText(rc));

  std::vector<char*> argv;
  // Two more than args: the program name in front and the null that ends the list. The pointers
  // refer to the caller's strings, which outlive the call.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec (missing program, no permission) here.
  rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) {
    return Fail(Error("start " + program + ": " + files::ErrnoText(rc),
                      rc == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther));
  }

  // Only the child keeps the write ends, so end of file means it is done.
  out_w.reset();
  err_w.reset();
  Exit exit;
  // A failure is kept until waitpid has collected the child; returning at once would leave a
  // zombie.
  Status drained = Drain(out_r, exit.out, err_r, exit.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait " + program + ": " + files::ErrnoText(errno));
  }
  if (!drained) return Fail(drained.error());
  // At most one of the two fields is set: "exit 3" gives code 3 and signal 0, death by signal 9
  // gives code 0 and signal 9.
  if (WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

}  // namespace base::process

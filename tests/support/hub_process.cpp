/*
 * Starts the child through Spawn and follows it by polling waitpid without blocking. Whichever of
 * WaitListening and Wait sees the exit first reaps the child and stores the result in status_.
 * From then on the pid may belong to another process, so the other methods check status_ before
 * they signal or wait.
 */
#include "support/hub_process.h"

#include "support/spawn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

bool RunningUnderWine() { return false; }

HubProcess::HubProcess(const std::string& binary, const std::vector<std::string>& args,
                       std::map<std::string, std::string> env, std::filesystem::path stderr_file)
    : stderr_file_(std::move(stderr_file)) {
  if (!env.count("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, env, stderr_file_.string());
}

HubProcess::~HubProcess() {
  // A pid of -1 passed to kill would signal every process this user may signal, hence the check.
  // SIGKILL cannot be caught, so the blocking waitpid ends.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

bool HubProcess::WaitListening(std::uint16_t port, std::chrono::seconds guard) {
  auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh socket for each try, as one whose connect failed cannot be reused portably.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // Kept for a later Wait, since a child can be reaped only once. Exit code 3 gives 3; death
      // by SIGKILL gives -9.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return false;
    }
    // Polling a condition; the pause only keeps the loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<int> HubProcess::Wait(std::chrono::seconds guard) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

void HubProcess::Signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

// Reads the file from its start on each call, so a running child yields what it has written so
// far.
std::string HubProcess::Stderr() const {
  std::ifstream in(stderr_file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport

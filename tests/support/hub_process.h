// Runs the real `hub` binary for end-to-end tests: a private home directory,
// its own environment, standard error captured to a file. The process is
// killed and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The environment variable that names the user's home directory.
#ifdef _WIN32
inline constexpr const char* kHomeVariable = "USERPROFILE";
#else
inline constexpr const char* kHomeVariable = "HOME";
#endif

// True when this program runs under Wine rather than Windows (always false
// on POSIX).
bool RunningUnderWine();

#ifdef _WIN32
// The directory of the running program, with a trailing separator.
std::string OwnDirectory();
#endif

class HubProcess {
 public:
  // env holds the whole environment of the child (PATH is added when absent;
  // on Windows also the system's own variables that every Windows program
  // needs, such as SystemRoot, and Wine's when run under Wine). On Windows a
  // relative binary is taken from the directory of the running test program.
  HubProcess(const std::string& binary, const std::vector<std::string>& args,
             std::map<std::string, std::string> env, std::filesystem::path stderr_file);
  ~HubProcess();
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until a TCP connect to 127.0.0.1:port succeeds; false when the
  // process exits first or the guard time passes.
  bool WaitListening(std::uint16_t port, std::chrono::seconds guard = std::chrono::seconds(30));
  // Waits for the process to end; its exit status, or -signal when killed by
  // one; nullopt when it is still running after the guard time.
  std::optional<int> Wait(std::chrono::seconds guard = std::chrono::seconds(30));
  // POSIX: sends the signal. Windows: SIGINT becomes a Ctrl+Break console
  // event for the child's process group; other signals end it at once.
  void Signal(int sig);
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
#ifdef _WIN32
  std::intptr_t process_ = 0;  // the process handle
#endif
  std::optional<int> status_;
  std::filesystem::path stderr_file_;
};

}  // namespace testsupport

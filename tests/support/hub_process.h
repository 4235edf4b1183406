// Runs the real `hub` binary for end-to-end tests: a private HOME, its own
// environment, standard error captured to a file. The process is killed and
// reaped when the object goes away.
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

class HubProcess {
 public:
  // env holds the whole environment of the child (PATH is added when absent).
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
  void Signal(int sig);
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_file_;
};

}  // namespace testsupport

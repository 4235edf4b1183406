// A private Samba server for tests (fixtures/smbd.sh): standalone, on
// loopback port 445, with one share POS writable by one user. smbd needs
// root (SMB's fixed port and a system account for the share's user); as
// another user it is not started and unavailable() says why, so the tests
// that need it can skip with that text. Stopped by PID when the object goes
// away.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace testsupport {

class SmbServer {
 public:
  static constexpr const char* kUser = "hubtest";
  static constexpr const char* kPassword = "Pw for the 7est";  // never in a message or log

  SmbServer() = default;
  ~SmbServer();
  SmbServer(const SmbServer&) = delete;
  SmbServer& operator=(const SmbServer&) = delete;

  // Starts smbd under dir (created if missing) when running as root and
  // waits until it accepts; as another user it records why it cannot run
  // and succeeds. An error means smbd should have run and did not start.
  base::Status Start(const std::filesystem::path& dir);
  // Stops it. Safe to call twice.
  void Stop();

  // The share's directory on this machine (empty when not running).
  const std::filesystem::path& share() const { return share_; }
  // Why the SMB tests cannot run here; empty when smbd runs.
  const std::string& unavailable() const { return unavailable_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path share_;
  std::string unavailable_;
  bool started_ = false;
};

}  // namespace testsupport

// A private CUPS server for tests (fixtures/cupsd.sh): its own directory
// tree, listening on a Unix socket only, nothing shared with the system's
// CUPS. Stopped by PID when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace testsupport {

class CupsServer {
 public:
  CupsServer() = default;
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // Starts cupsd under dir (created if missing) and waits until it answers.
  base::Status Start(const std::filesystem::path& dir);
  // Stops it (SIGTERM, then waits). Safe to call twice.
  void Stop();

  // The value for CUPS_SERVER.
  std::string socket() const { return (dir_ / "run/cups.sock").string(); }
  // lpadmin -p NAME -E -v URI, against this server.
  base::Status AddQueue(const std::string& name, const std::string& device_uri);
  // lpadmin -d NAME.
  base::Status SetDefault(const std::string& name);
  // lpadmin with args.
  base::Status Admin(const std::vector<std::string>& args);
  // A CUPS tool (cupsdisable, cupsenable, lpadmin...) with args, against
  // this server.
  base::Status Tool(const std::string& program, const std::vector<std::string>& args);

 private:
  std::filesystem::path dir_;
  bool started_ = false;
};

}  // namespace testsupport

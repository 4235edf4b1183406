/*
 * Runs a private cupsd through a shell script and administers it with the CUPS command-line tools.
 * Start records the directory from which the socket path is derived, so it must come before any
 * queue call. AddQueue and SetDefault go through Admin to Tool, which points each command at that
 * socket.
 */
#include "support/cups_server.h"

#include "base/process.h"

namespace testsupport {
namespace fs = std::filesystem;

CupsServer::~CupsServer() { Stop(); }

base::Status CupsServer::Start(const fs::path& dir) {
  dir_ = dir;
  auto r = base::process::Run(HUB_FIXTURES_DIR "/cupsd.sh", {"start", dir_.string()},
                              base::process::Capture::kSeparate);
  if (!r) return base::Fail(r.error());
  if (!r->ok()) return base::Fail("cupsd.sh start failed: " + r->err);
  started_ = true;
  return base::Ok();
}

void CupsServer::Stop() {
  if (!started_) return;
  // Cleared before the script runs, so the destructor does nothing after an explicit Stop.
  started_ = false;
  (void)base::process::Run(HUB_FIXTURES_DIR "/cupsd.sh", {"stop", dir_.string()},
                           base::process::Capture::kCombined);
}

base::Status CupsServer::Tool(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-h", socket()};
  all.insert(all.end(), args.begin(), args.end());
  // lpadmin and cupsdisable live in sbin, which a normal user's PATH lacks.
  const std::string path = program.find('/') == std::string::npos ? "/usr/sbin/" + program
                                                                  : program;
  // Output and errors are captured together, so the failure text below holds whatever the tool
  // printed.
  auto r = base::process::Run(path, all, base::process::Capture::kCombined);
  if (!r) return base::Fail(r.error());
  if (!r->ok()) return base::Fail(program + " failed: " + r->out);
  return base::Ok();
}

base::Status CupsServer::Admin(const std::vector<std::string>& args) {
  return Tool("lpadmin", args);
}

base::Status CupsServer::AddQueue(const std::string& name, const std::string& device_uri) {
  return Admin({"-p", name, "-E", "-v", device_uri});
}

base::Status CupsServer::SetDefault(const std::string& name) { return Admin({"-d", name}); }

}  // namespace testsupport

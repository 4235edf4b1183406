#include "support/cups_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "support/spawn.h"

namespace testsupport {
namespace fs = std::filesystem;

CupsServer::~CupsServer() { Stop(); }

base::Status CupsServer::Start(const fs::path& dir) {
  dir_ = dir;
  for (const char* sub : {"etc", "spool/tmp", "cache", "state", "log", "run"})
    fs::create_directories(dir_ / sub);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir_ / "etc", fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  const std::string d = dir_.string();
  {
    std::ofstream f(dir_ / "etc/cups-files.conf");
    f << "ServerRoot " << d << "/etc\nRequestRoot " << d << "/spool\nTempDir " << d
      << "/spool/tmp\nCacheDir " << d << "/cache\nStateDir " << d << "/state\nErrorLog " << d
      << "/log/error_log\nAccessLog " << d << "/log/access_log\nPageLog " << d
      << "/log/page_log\nPrintcap " << d << "/printcap\nSystemGroup root\n";
  }
  {
    // Only the Unix socket: no port to collide with other tests.
    std::ofstream f(dir_ / "etc/cupsd.conf");
    f << "LogLevel info\nListen " << socket()
      << "\nBrowsing No\nWebInterface No\n<Location />\n  Order allow,deny\n  Allow localhost\n"
         "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
         "</Policy>\n";
  }
  std::string conf = d + "/etc/cupsd.conf", files = d + "/etc/cups-files.conf";
  pid_ = Spawn({"cupsd", "-f", "-c", conf, "-s", files}, std::nullopt, d + "/log/stderr");
  if (pid_ < 0) return base::Fail("cannot start cupsd");
  // Ready when lpstat says the scheduler is running (polled; bounded).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = base::process::Run("lpstat", {"-h", socket(), "-r"});
    if (r && r->out.find("is running") != std::string::npos &&
        r->out.find("not running") == std::string::npos)
      return base::Ok();
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return base::Fail("cupsd exited at start; see " + d + "/log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return base::Fail("cupsd did not become ready");
}

void CupsServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

base::Status CupsServer::Admin(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-h", socket()};
  all.insert(all.end(), args.begin(), args.end());
  auto r = base::process::Run("lpadmin", all, {.merge_stderr = true});
  if (!r) return base::Fail(r.error());
  if (r->exit_code != 0) return base::Fail("lpadmin failed: " + r->out);
  return base::Ok();
}

base::Status CupsServer::AddQueue(const std::string& name, const std::string& device_uri) {
  return Admin({"-p", name, "-E", "-v", device_uri});
}

base::Status CupsServer::SetDefault(const std::string& name) { return Admin({"-d", name}); }

}  // namespace testsupport

#include "support/smb_server.h"

#include <unistd.h>

#include "base/process.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Runs fixtures/smbd.sh with args; its standard output without the final
// line feed, or what it said on standard error when it fails.
base::Result<std::string> RunSmbd(const std::vector<std::string>& args) {
  auto r = base::process::Run(HUB_FIXTURES_DIR "/smbd.sh", args, base::process::Capture::kSeparate);
  if (!r) return base::Fail(r.error());
  if (!r->ok()) return base::Fail(r->err);
  while (!r->out.empty() && r->out.back() == '\n') r->out.pop_back();
  return r->out;
}

}  // namespace

SmbServer::~SmbServer() { Stop(); }

base::Status SmbServer::Start(const fs::path& dir) {
  dir_ = dir;
  if (::geteuid() != 0) {
    unavailable_ =
        "smbd needs root (SMB's port 445 and a system account for the share's user): "
        "run the suite as root for the SMB tests";
    return base::Ok();
  }
  auto share = RunSmbd({"start", dir_.string(), kUser, kPassword});
  if (!share) return base::Fail("smbd did not start: " + share.error().text());
  if (share->empty()) return base::Fail("smbd did not start: smbd.sh named no share");
  share_ = *share;
  started_ = true;
  return base::Ok();
}

void SmbServer::Stop() {
  if (!started_) return;
  started_ = false;
  (void)RunSmbd({"stop", dir_.string()});
}

}  // namespace testsupport

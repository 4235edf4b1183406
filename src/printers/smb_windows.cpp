// The SMB2 client on Windows is not built yet: every job fails at its first
// step with a clear error, and nothing is dialled.
#include "printers/smb.h"

namespace printers {
namespace {

class UnavailableSmbClient final : public SmbClient {
 public:
  Status Connect(const std::string&, std::chrono::milliseconds) override {
    return base::Fail("SMB printing is not available in this build");
  }
  Status SessionSetup(const std::string&, const std::string&) override { return Unavailable(); }
  Status Mount(const std::string&) override { return Unavailable(); }
  Status Create(const std::string&) override { return Unavailable(); }
  Status Write(bytesReaderWrapper&) override { return Unavailable(); }
  void CloseFile() override {}
  void Unmount() override {}
  void Logoff() override {}
  void CloseConnection() override {}

 private:
  static Status Unavailable() { return base::Fail("not connected"); }
};

}  // namespace

std::unique_ptr<SmbClient> NewSmbClient() { return std::make_unique<UnavailableSmbClient>(); }

}  // namespace printers

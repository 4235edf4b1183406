// The SMB client of Windows builds: the job's steps over the Windows
// network client (the redirector behind UNC paths), which speaks SMB2 and
// NTLM itself.
//
//   Connect       a TCP connect to the server's port 445 within the time-out,
//                 since the redirector's own time-outs are far longer; the
//                 connection is only a check and stays idle until the end
//   SessionSetup  WNetAddConnection2W to \\server\IPC$ with the user name
//                 and password: the session set-up, so that credential
//                 failures are told apart from a missing share
//   Mount         WNetAddConnection2W to the share, in the same session
//   Create        CreateFileW of \\server\share\job_N.prn, read-write,
//                 created or truncated
//   Write         WriteFile until the reader is at its end
//   closing       CloseHandle, WNetCancelConnection2W of the share and of
//                 IPC$ (not forced: another job's open file on the same
//                 server keeps the connection), closing the check connection
//
// The calls sit behind WinNet so that the steps and their error mapping
// are portable and tested with a recording fake; smb_windows.cpp holds the
// real calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "printers/smb.h"

namespace printers {

// The Windows calls of one job, used by one thread. Codes are Windows
// system error codes, 0 meaning success.
class WinNet {
 public:
  virtual ~WinNet() = default;
  // A TCP connection to host:port within timeout; the dial's own error.
  virtual Status Dial(const std::string& host, std::uint16_t port,
                      std::chrono::milliseconds timeout) = 0;
  virtual void CloseDial() = 0;
  // WNetAddConnection2W of a disk resource without a local name.
  virtual std::uint32_t AddConnection(const std::string& remote, const std::string& user,
                                      const std::string& password) = 0;
  // WNetCancelConnection2W, not forced.
  virtual std::uint32_t CancelConnection(const std::string& remote) = 0;
  // Opens path read-write, created or truncated; one file at a time.
  virtual std::uint32_t CreateFile(const std::string& path) = 0;
  // WriteFile on that file; *written receives the count accepted.
  virtual std::uint32_t WriteFile(const char* data, std::uint32_t len, std::uint32_t* written) = 0;
  virtual void CloseFile() = 0;
  // The system's message for a code.
  virtual std::string Message(std::uint32_t code) = 0;
};

inline constexpr std::uint16_t kSmbPort = 445;

// The UNC path of the share on server: \\server\NAME, NAME being
// ShareName(share); ShareName's errors.
Result<std::string> ShareUNC(const std::string& server, const std::string& share);

class WNetSmbClient final : public SmbClient {
 public:
  explicit WNetSmbClient(WinNet& net) : net_(net) {}

  Status Connect(const std::string& server, std::chrono::milliseconds timeout) override;
  Status SessionSetup(const std::string& user, const std::string& password) override;
  Status Mount(const std::string& share) override;
  Status Create(const std::string& name) override;
  Status Write(BytesReaderWrapper& reader) override;
  void CloseFile() override;
  void Unmount() override;
  void Logoff() override;
  void CloseConnection() override;

 private:
  Status Failed(std::uint32_t code);

  WinNet& net_;
  std::string server_, user_, password_, ipc_, share_;
};

}  // namespace printers

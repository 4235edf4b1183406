// The Windows network client behind SMB printing: Winsock for the connect
// check, mpr.dll's WNet connections and a UNC file for the job.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <winnetwk.h>

#include <optional>

#include "base/system_message.h"
#include "base/utf16.h"
#include "printers/net.h"
#include "printers/smb_wnet.h"
#include "printers/spooler.h"
#include "printers/timed_write_windows.h"

namespace printers {
namespace {

using base::Wide;

// Carries out WinNet's calls with the system's own functions. The connection and file calls report
// Windows error codes, 0 meaning success, which Message turns into text. The destructor releases
// the file and the dialled connection, but not what AddConnection made: that needs
// CancelConnection.
class SystemWinNet final : public WinNet {
 public:
  explicit SystemWinNet(std::chrono::milliseconds write_timeout) : write_timeout_(write_timeout) {}
  ~SystemWinNet() override {
    CloseFile();
    CloseDial();
  }

  Status Dial(const std::string& host, std::uint16_t port,
              std::chrono::milliseconds timeout) override {
    auto conn = DialTCP(host + ":" + std::to_string(port), timeout);
    if (!conn) return base::Fail(conn.error());
    dial_.emplace(std::move(*conn));
    return base::Ok();
  }
  void CloseDial() override { dial_.reset(); }

  std::uint32_t AddConnection(const std::string& remote, const std::string& user,
                              const std::string& password) override {
    // Named copies, since res only points into r and lpRemoteName takes a writable pointer.
    std::wstring r = Wide(remote), u = Wide(user), p = Wide(password);
    NETRESOURCEW res{};
    res.dwType = RESOURCETYPE_DISK;
    res.lpRemoteName = r.data();
    // This function takes the password before the user name. With no local name set, no drive
    // letter is used up.
    return WNetAddConnection2W(&res, p.c_str(), u.c_str(), 0);
  }

  std::uint32_t CancelConnection(const std::string& remote) override {
    // FALSE means no forcing: the call fails while files are open on the connection, so CloseFile
    // has to come first.
    return WNetCancelConnection2W(Wide(remote).c_str(), 0, FALSE);
  }

  std::uint32_t CreateFile(const std::string& path) override {
    // Overlapped, so that a write the server does not answer in time can
    // be given up (the redirector's own time-outs are far longer).
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    // The error code is read only on failure, because CREATE_ALWAYS sets ERROR_ALREADY_EXISTS even
    // when it succeeds in replacing a file.
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    file_ = h;
    offset_ = 0;
    return 0;
  }

  std::uint32_t WriteFile(const char* data, std::uint32_t len, std::uint32_t* written) override {
    unsigned long n = 0;
    const unsigned long code = TimedWrite(file_, data, len, offset_, write_timeout_, &n);
    *written = n;
    // Advances by the bytes reported written, whatever code says: after 65536 bytes at offset 0,
    // the next write starts at 65536.
    offset_ += n;
    return code;
  }

  void CloseFile() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    // Makes a second call harmless, such as the destructor's after an explicit CloseFile.
    file_ = INVALID_HANDLE_VALUE;
  }

  std::string Message(std::uint32_t code) override { return base::SystemMessage(code); }

 private:
  std::chrono::milliseconds write_timeout_;
  std::optional<TcpConnection> dial_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::uint64_t offset_ = 0;  // an overlapped handle keeps no position
};

// The client owns its calls: one job, one thread.
class OwningClient final : public SmbClient {
 public:
  explicit OwningClient(std::chrono::milliseconds write_timeout)
      : net_(write_timeout), client_(net_) {}
  Status Connect(const std::string& s, std::chrono::milliseconds t) override {
    return client_.Connect(s, t);
  }
  Status SessionSetup(const std::string& u, const std::string& p) override {
    return client_.SessionSetup(u, p);
  }
  Status Mount(const std::string& s) override { return client_.Mount(s); }
  Status Create(const std::string& n) override { return client_.Create(n); }
  Status Write(BytesReaderWrapper& r) override { return client_.Write(r); }
  void CloseFile() override { client_.CloseFile(); }
  void Unmount() override { client_.Unmount(); }
  void Logoff() override { client_.Logoff(); }
  void CloseConnection() override { client_.CloseConnection(); }

 private:
  // Must stay declared before client_, which is constructed from it: members are built in this
  // order and destroyed in reverse, so net_ exists for the whole life of client_.
  SystemWinNet net_;
  WNetSmbClient client_;
};

}  // namespace

std::unique_ptr<SmbClient> NewSmbClient(std::chrono::milliseconds timeout) {
  // This time-out limits the writes; the connect gets its own as an argument of Connect.
  return std::make_unique<OwningClient>(timeout);
}

}  // namespace printers

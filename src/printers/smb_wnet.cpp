/*
 * Turns each step of an SMB print job into a WinNet call, and a nonzero code into a failed Status
 * holding the system's text for it. The steps share state and so depend on their order: Connect
 * keeps the server that later paths are built from, SessionSetup the credentials Mount reuses, and
 * Mount the share path Create puts before the file name. The two connection paths are stored only
 * once their connection succeeded, so Unmount and Logoff cancel nothing that was not made.
 */
#include "printers/smb_wnet.h"

#include <vector>

namespace printers {

Result<std::string> ShareUNC(const std::string& server, const std::string& share) {
  auto name = ShareName(share);
  if (!name) return base::Fail(name.error());
  return "\\\\" + server + "\\" + *name;
}

Status WNetSmbClient::Failed(std::uint32_t code) { return base::Fail(net_.Message(code)); }

Status WNetSmbClient::Connect(const std::string& server, std::chrono::milliseconds timeout) {
  server_ = server;
  return net_.Dial(server, kSmbPort, timeout);
}

Status WNetSmbClient::SessionSetup(const std::string& user, const std::string& password) {
  // The redirector would fall back to the logged-on user's own credentials
  // (or a guest session) for an empty user name.
  if (user.empty()) return base::Fail("empty user name: anonymous sessions are not used");
  const std::string ipc = "\\\\" + server_ + "\\IPC$";
  if (std::uint32_t code = net_.AddConnection(ipc, user, password); code != 0) return Failed(code);
  ipc_ = ipc;
  user_ = user;
  password_ = password;
  return base::Ok();
}

Status WNetSmbClient::Mount(const std::string& share) {
  auto unc = ShareUNC(server_, share);
  if (!unc) return base::Fail(unc.error());
  if (std::uint32_t code = net_.AddConnection(*unc, user_, password_); code != 0)
    return Failed(code);
  share_ = *unc;
  return base::Ok();
}

Status WNetSmbClient::Create(const std::string& name) {
  if (std::uint32_t code = net_.CreateFile(share_ + "\\" + name); code != 0) return Failed(code);
  return base::Ok();
}

Status WNetSmbClient::Write(BytesReaderWrapper& reader) {
  std::vector<char> buf(1 << 16);
  while (std::size_t n = reader.Read(buf.data(), buf.size())) {
    std::size_t done = 0;
    while (done < n) {
      std::uint32_t written = 0;
      const auto len = static_cast<std::uint32_t>(n - done);
      // A call may accept only part of the buffer: with 65536 bytes read and 1000 taken, the next
      // call starts at offset 1000 with len 64536.
      if (std::uint32_t code = net_.WriteFile(buf.data() + done, len, &written); code != 0)
        return Failed(code);
      // Success with nothing accepted would leave done unchanged and repeat this loop for ever.
      if (written == 0) return base::Fail("short write");
      done += written;
    }
  }
  return base::Ok();
}

void WNetSmbClient::CloseFile() { net_.CloseFile(); }

void WNetSmbClient::Unmount() {
  if (!share_.empty()) (void)net_.CancelConnection(share_);
}

void WNetSmbClient::Logoff() {
  if (!ipc_.empty()) (void)net_.CancelConnection(ipc_);
}

void WNetSmbClient::CloseConnection() { net_.CloseDial(); }

}  // namespace printers

#include "printers/escpos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/base64.h"
#include "base/files.h"
#include "base/utf16.h"
#include "printers/net.h"

namespace printers {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path as shown in an error: a NUL character is written as \x00.
std::string Shown(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\0') out += "\\x00";
    else out += c;
  }
  return out;
}

#ifdef _WIN32
int OpenForWrite(const char* path) {
  return ::_wopen(base::Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
}
long WriteSome(int fd, const char* p, std::size_t n) {
  return ::_write(fd, p, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
int CloseFd(int fd) { return ::_close(fd); }
#else
int OpenForWrite(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
long WriteSome(int fd, const char* p, std::size_t n) { return ::write(fd, p, n); }
int CloseFd(int fd) { return ::close(fd); }
#endif

}  // namespace

bool IsAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return path.size() >= 3 && letter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

bool IsAbsolutePath(std::string_view path) {
#ifdef _WIN32
  return IsAbsoluteWindowsPath(path);
#else
  return IsAbsoluteWindowsPath(path) || path.starts_with('/');
#endif
}

Status WriteDeviceFile(const std::string& path, std::string_view data) {
  // A NUL would end the name early and write to a different file.
  if (path.find('\0') != std::string::npos) {
    return base::Fail("open " + Shown(path) + ": invalid argument (NUL character in path)");
  }
  int fd;
  do fd = OpenForWrite(path.c_str());
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail("open " + path + ": " + base::files::ErrnoText(errno));
  Status result = base::Ok();
  std::size_t done = 0;
  while (done < data.size()) {
    const long n = WriteSome(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = base::Fail("write " + path + ": " + base::files::ErrnoText(n < 0 ? errno : EIO));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A device may report a failed transfer only when closed.
  if (CloseFd(fd) != 0 && result) {
    result = base::Fail("close " + path + ": " + base::files::ErrnoText(errno));
  }
  return result;
}

Status SendTCP(const std::string& address, std::string_view data,
               std::chrono::milliseconds timeout) {
  auto conn = DialTCP(address, timeout);
  if (!conn) return base::Fail(conn.error());
  Status st = conn->Write(data);
  conn->Close();
  return st;
}

EscposRoutes EscposRoutes::Default() {
  EscposRoutes r;
  r.spooler = &PlatformSpooler();
  r.probe = &PlatformSpoolerProbe();
  r.pause = SleepPause;
  r.smb = [](const config::SMBPrinterInfo& info, std::string_view data) {
    return PrintViaSMB(info, data);
  };
  return r;
}

Destination RouteReceipt(const config::ConfigData* cfg, const std::string& printer) {
  using Kind = Destination::Kind;
  if (cfg) {
    if (auto it = cfg->SocketPrinters.find(printer); it != cfg->SocketPrinters.end()) {
      const config::SocketPrinterInfo& sp = it->second;
      if (!sp.Dev.empty()) return {.kind = Kind::Device, .name = printer, .path = sp.Dev};
      return {.kind = Kind::Socket,
              .name = printer,
              .address = sp.IP + ":" + std::to_string(sp.Port)};
    }
    if (auto it = cfg->SMBPrinters.find(printer); it != cfg->SMBPrinters.end()) {
      return {.kind = Kind::SMB, .name = printer, .smb = it->second};
    }
  }
  if (!printer.empty() && IsAbsolutePath(printer)) {
    return {.kind = Kind::File, .name = printer, .path = printer};
  }
  return {.kind = Kind::Spooler, .name = printer, .queue = printer};
}

Result<std::string> PrintEscpos(const Destination& destination, const std::string& content,
                                const EscposRoutes& routes, std::chrono::seconds wait) {
  auto data = base::base64::Decode(content);
  if (!data) return base::Fail(Error::Wrap("invalid base64 payload", data.error()));

  Status st = base::Ok();
  switch (destination.kind) {
    case Destination::Kind::Device:
    case Destination::Kind::File: st = WriteDeviceFile(destination.path, *data); break;
    case Destination::Kind::Socket:
      st = wait.count() > 0 ? SendTCPChecked(destination.address, *data, kConnectTimeout)
                            : SendTCP(destination.address, *data, kConnectTimeout);
      break;
    case Destination::Kind::SMB: return routes.smb(destination.smb, *data);
    case Destination::Kind::Spooler:
      if (wait.count() > 0) {
        return SystemPrintRawAndFollow(*routes.spooler, *routes.probe, destination.queue, *data,
                                       wait, routes.pause);
      }
      return SystemPrintRaw(*routes.spooler, destination.queue, *data);
  }
  if (!st) return base::Fail(st.error());
  return std::string("Sent");
}

Result<std::string> PrintEscpos(const Destination& destination, const std::string& content,
                                std::chrono::seconds wait) {
  static const EscposRoutes routes = EscposRoutes::Default();
  return PrintEscpos(destination, content, routes, wait);
}

}  // namespace printers

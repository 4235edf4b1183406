#include "printers/cups_api.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/files.h"
#include "base/strings.h"
#include "printers/net.h"

namespace printers {
namespace {

std::string& LoadError() {
  static std::string* error = new std::string();  // read until exit
  return *error;
}

// Stand-ins for a library that could not be loaded.
ipp_status_t Unavailable() { return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE; }
const char* UnavailableText() { return LoadError().c_str(); }
const char* NoServer() { return "localhost"; }

}  // namespace

const CupsApi& Cups() {
  static const CupsApi api = [] {
    CupsApi a;
    void* lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    const char* why = lib ? nullptr : dlerror();
    bool ok = lib != nullptr;
    CupsApi loaded;
#define HUB_CUPS_LOAD(name)                                   \
  if (ok) {                                                   \
    void* sym = dlsym(lib, #name);                            \
    if (sym == nullptr) {                                     \
      ok = false;                                             \
      LoadError() = "cannot load libcups: no " #name;         \
    } else {                                                  \
      loaded.name = reinterpret_cast<decltype(&::name)>(sym); \
    }                                                         \
  }
    HUB_CUPS_FUNCTIONS(HUB_CUPS_LOAD)
#undef HUB_CUPS_LOAD
    if (ok) return loaded;  // the library stays loaded for the process
    if (why) LoadError() = std::string("cannot load libcups: ") + why;
    a.cupsLastError = &Unavailable;
    a.cupsLastErrorString = &UnavailableText;
    a.cupsServer = &NoServer;
    return a;
  }();
  return api;
}

namespace {

// Why a connection to the server at server (a socket path, or a host) and
// port cannot be made, by making one without CUPS; empty when it can.
std::string ConnectError(const std::string& server, int port) {
  if (server.starts_with('/')) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (server.size() >= sizeof addr.sun_path) return base::files::ErrnoText(ENAMETOOLONG);
    std::memcpy(addr.sun_path, server.c_str(), server.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::files::ErrnoText(errno);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    return rc == 0 ? "" : base::files::ErrnoText(err);
  }
  auto conn = DialTCP(base::JoinHostPort(server, port), kConnectTimeout);
  if (!conn) return conn.error().text();
  conn->Close();
  return "";
}

http_t* ConnectToServer() {
  const CupsApi& cups = Cups();
  return cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                           cups.cupsEncryption(), 1, 30000, nullptr);
}

std::string Unreachable(const std::string& why) { return "cannot reach the print system: " + why; }

// The words for a server that took no connection (ConnectToServer failed).
std::string UnreachableServer() {
  const std::string server = Cups().cupsServer();
  const int port = Cups().ippPort();
  std::string why = ConnectError(server, port);
  if (why.empty()) why = "no answer";  // the connection is taken but CUPS gets no further
  return Unreachable((server.starts_with('/') ? server : server + ":" + std::to_string(port)) +
                     ": " + why);
}

}  // namespace

std::optional<std::string> PrintSystemUnreachable() {
  Cups();  // loads the library, or says why not
  if (!LoadError().empty()) return Unreachable(LoadError());
  http_t* http = ConnectToServer();
  if (http == nullptr) return UnreachableServer();
  Cups().httpClose(http);
  return std::nullopt;
}

std::string CupsFailure(const std::string& queue, const char* fallback, bool* before_any_job) {
  bool unused = false;
  bool& before = before_any_job != nullptr ? *before_any_job : unused;
  before = true;
  // This thread's last error, before the calls below replace it.
  const char* text = Cups().cupsLastErrorString();
  const std::string own = text != nullptr && *text != '\0' ? text : fallback;
  if (!LoadError().empty()) return Unreachable(LoadError());
  http_t* http = ConnectToServer();
  if (http == nullptr) return UnreachableServer();
  cups_dest_t* dest = Cups().cupsGetNamedDest(http, queue.c_str(), nullptr);
  const bool missing = dest == nullptr && Cups().cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  if (dest != nullptr) Cups().cupsFreeDests(1, dest);
  Cups().httpClose(http);
  before = missing;
  return missing ? "no such printer queue" : own;
}

}  // namespace printers

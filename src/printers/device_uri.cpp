// The devices behind spooler queues: the network address a device URI
// names, and the queue's status with that device's answer to a connect.
#include <charconv>

#include "base/strings.h"
#include "printers/net.h"
#include "printers/spooler_status.h"
#include "printers/spooler_words.h"

namespace printers {
using words::AddWord;
using words::JoinedDetail;
using words::SameLetters;

namespace {

// The device URIs the hub checks, with their ports when none is given.
struct DeviceScheme {
  std::string_view scheme;
  std::uint16_t port;
};
constexpr DeviceScheme kDeviceSchemes[] = {
    {"socket", 9100}, {"ipp", 631}, {"ipps", 631}, {"http", 80}, {"https", 443}, {"lpd", 515},
};

// uri's authority ("host:port") without a user part, and where it is.
struct Authority {
  std::string_view scheme, host, port;
  std::size_t begin = 0, user_end = 0, end = 0;  // user_end: past '@', or begin
};

std::optional<Authority> SplitAuthority(std::string_view uri) {
  const std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Authority a;
  a.scheme = uri.substr(0, colon);
  a.begin = colon + 3;
  a.end = std::min(uri.find_first_of("/?#", a.begin), uri.size());
  std::string_view auth = uri.substr(a.begin, a.end - a.begin);
  const std::size_t at = auth.rfind('@');
  a.user_end = at == std::string_view::npos ? a.begin : a.begin + at + 1;
  auth = uri.substr(a.user_end, a.end - a.user_end);
  if (auth.starts_with('[')) {
    const std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = auth.substr(1, close - 1);
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) a.port = rest.substr(1);
  } else {
    const std::size_t c = auth.rfind(':');
    a.host = auth.substr(0, c);
    if (c != std::string_view::npos) a.port = auth.substr(c + 1);
  }
  return a;
}

// uri without its user part (a password may be in it).
std::string ShownUri(const std::string& uri) {
  auto a = SplitAuthority(uri);
  if (!a || a->user_end == a->begin) return uri;
  return uri.substr(0, a->begin) + uri.substr(a->user_end);
}

}  // namespace

base::Status SpoolerProbe::Reach(const std::string& address) {
  auto conn = DialTCP(address, kDeviceConnectTimeout);
  if (!conn) return base::Fail(conn.error());
  conn->Close();
  return base::Ok();
}

std::optional<std::string> DeviceAddress(std::string_view uri) {
  auto a = SplitAuthority(uri);
  if (!a || a->host.empty()) return std::nullopt;
  const DeviceScheme* scheme = nullptr;
  for (const DeviceScheme& s : kDeviceSchemes) {
    if (SameLetters(s.scheme, a->scheme)) scheme = &s;
  }
  if (scheme == nullptr) return std::nullopt;
  unsigned port = scheme->port;
  if (!a->port.empty()) {
    const char* end = a->port.data() + a->port.size();
    auto [p, ec] = std::from_chars(a->port.data(), end, port);
    if (ec != std::errc() || p != end || port == 0 || port > 65535) return std::nullopt;
  }
  // A host may hold percent-escapes (an IPv6 zone's '%' is "%25"); one
  // that does not decode is taken as it stands.
  return base::JoinHostPort(base::PercentDecode(a->host).value_or(std::string(a->host)), port);
}

base::Result<QueueStatus> QueueWithDevice(SpoolerProbe& probe, const std::string& queue) {
  auto q = probe.Queue(queue);
  if (!q) return q;
  const auto address = DeviceAddress(q->device);
  if (!address) return q;
  if (base::Status reached = probe.Reach(*address); !reached) {
    q->state = kStateOffline;
    AddWord(q->reasons, "offline");
    q->detail = JoinedDetail(std::move(q->detail),
                             "device " + ShownUri(q->device) + ": " + reached.error().text());
  }
  return q;
}

void ProbeSpoolerQueue(SpoolerProbe& probe, const std::string& queue, PrinterStatus& status) {
  auto q = QueueWithDevice(probe, queue);
  if (!q) {
    status.state = kStateUnknown;
    status.detail = q.error().text();
    return;
  }
  status.state = q->state;
  for (const auto& w : q->reasons) status.AddReason(w);
  status.detail = q->detail;
  status.accepting = q->accepting;
  status.jobs = q->jobs;
}

}  // namespace printers

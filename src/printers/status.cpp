#include "printers/status.h"

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "printers/device_file.h"

namespace printers {

void PrinterStatus::AddReason(std::string_view word) {
  if (!Has(word)) reasons.emplace_back(word);
}

bool PrinterStatus::Has(std::string_view word) const {
  return std::find(reasons.begin(), reasons.end(), word) != reasons.end();
}

// --- ESC/POS real-time status ----------------------------------------------

namespace {

// Every status byte has bit 1 and bit 4 set and bit 0 and bit 7 clear; a
// byte that does not is no answer to DLE EOT.
constexpr std::uint8_t kFixedMask = 0x93;
constexpr std::uint8_t kFixedBits = 0x12;

bool IsStatusByte(std::uint8_t b) { return (b & kFixedMask) == kFixedBits; }

bool Bit(std::uint8_t b, int n) { return (b >> n) & 1; }

}  // namespace

void ApplyRealtimeStatus(const RealtimeStatus& s, PrinterStatus& out) {
  const bool offline = Bit(s.printer, 3);
  const bool cover = Bit(s.offline, 2);
  // The paper sensor's two bits of one condition are both set when it
  // holds; one bit is enough to trust it.
  const bool paper_end = Bit(s.offline, 5) || Bit(s.paper, 5) || Bit(s.paper, 6);
  const bool near_end = Bit(s.paper, 2) || Bit(s.paper, 3);
  // An error stops the printer: the off-line cause's error bit, or an
  // autocutter, unrecoverable or auto-recoverable error.
  const bool error = Bit(s.offline, 6) || Bit(s.error, 3) || Bit(s.error, 5) || Bit(s.error, 6);
  if (offline) out.AddReason("offline");
  if (cover) out.AddReason("door-open");
  if (paper_end) out.AddReason("media-empty");
  if (near_end && !paper_end) out.AddReason("media-low");
  if (error) out.AddReason("other");
  if (cover || paper_end || error) out.state = kStateStopped;
  else if (offline) out.state = kStateOffline;
  else out.state = kStateReady;
}

base::Result<std::optional<RealtimeStatus>> QueryRealtimeStatus(TcpConnection& conn,
                                                                std::chrono::milliseconds timeout) {
  std::uint8_t answers[4] = {};
  for (int n = 1; n <= 4; ++n) {
    const char request[3] = {0x10, 0x04, static_cast<char>(n)};
    if (base::Status st = conn.Write(std::string_view(request, 3)); !st) {
      return base::Fail(st.error());
    }
    char byte = 0;
    auto got = conn.Read(&byte, 1, timeout);
    if (!got) return base::Fail(got.error());
    // A printer that does not answer the first request answers none; one
    // that answered the first and then falls silent is not trusted either.
    if (*got == 0) return std::optional<RealtimeStatus>();
    answers[n - 1] = static_cast<std::uint8_t>(byte);
    if (!IsStatusByte(answers[n - 1])) return std::optional<RealtimeStatus>();
  }
  return std::optional<RealtimeStatus>(
      RealtimeStatus{answers[0], answers[1], answers[2], answers[3]});
}

void ProbeSocketPrinter(const std::string& address, PrinterStatus& out,
                        std::chrono::milliseconds connectTimeout,
                        std::chrono::milliseconds readTimeout) {
  auto conn = DialTCP(address, connectTimeout);
  if (!conn) {
    out.state = kStateOffline;
    out.AddReason("offline");
    out.detail = conn.error().text();
    return;
  }
  auto status = QueryRealtimeStatus(*conn, readTimeout);
  conn->Close();
  if (!status) {
    out.state = kStateOffline;
    out.AddReason("offline");
    out.detail = status.error().text();
    return;
  }
  if (!*status) {
    out.state = kStateReady;
    out.AddReason("no-status");
    return;
  }
  ApplyRealtimeStatus(**status, out);
}

base::Status CheckAfterJob(TcpConnection& conn, std::chrono::milliseconds readTimeout,
                           bool* answered) {
  auto status = QueryRealtimeStatus(conn, readTimeout);
  // The job itself went out; a connection that fails only now says
  // nothing about the printer's paper or cover.
  if (!status || !*status) return base::Ok();
  if (answered) *answered = true;
  PrinterStatus seen;
  ApplyRealtimeStatus(**status, seen);
  std::string words;
  for (const char* w : {"media-empty", "door-open", "offline"}) {
    if (!seen.Has(w)) continue;
    if (!words.empty()) words += ", ";
    words += w;
  }
  if (words.empty()) return base::Ok();
  return base::Fail("printer reports " + words);
}

Status SendTCPChecked(const std::string& address, std::string_view data,
                      std::chrono::milliseconds timeout, bool* answered, bool* connected) {
  auto conn = DialTCP(address, timeout);
  if (!conn) return base::Fail(conn.error());
  if (connected) *connected = true;
  Status st = conn->Write(data);
  if (st) st = CheckAfterJob(*conn, kStatusReadTimeout, answered);
  conn->Close();
  return st;
}

// --- device paths and SMB shares -------------------------------------------

void ProbeDevicePath(const std::string& path, PrinterStatus& out) {
  const Status st = path.find('\0') != std::string::npos
                        ? base::Fail("open " + path + ": " + base::files::ErrnoText(EINVAL))
                        : CheckDevicePath(path);
  if (st) {
    out.state = kStateReady;
    return;
  }
  out.state = kStateOffline;
  out.AddReason("offline");
  out.detail = st.error().text();
}

void ProbeSMB(SmbClient& client, const config::SMBPrinterInfo& info, PrinterStatus& out) {
  Status st = base::Ok();
  {
    SmbOpened opened(client);
    st = opened.OpenShare(info);
  }
  if (st) {
    out.state = kStateReady;
    return;
  }
  out.state = kStateOffline;
  const bool unreachable = st.error().kind() == base::ErrorKind::kUnreachable;
  out.AddReason(unreachable ? "offline" : "other");
  out.detail = st.error().text();
}

void ProbeSMB(const config::SMBPrinterInfo& info, PrinterStatus& out) {
  std::unique_ptr<SmbClient> client = NewSmbClient();
  ProbeSMB(*client, info, out);
}

}  // namespace printers

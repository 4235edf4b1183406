// What a printer can tell about itself, in one vocabulary for every route:
// a state and a short list of reason words. Probing never prints: it asks
// the spooler, sends the receipt printer's real-time status requests and
// nothing else, looks at a device path without opening it, and logs on to
// an SMB share without writing a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "printers/net.h"
#include "printers/smb.h"

namespace printers {

// The states, from best to worst as the window colours them.
inline constexpr const char* kStateReady = "ready";
inline constexpr const char* kStateBusy = "busy";
inline constexpr const char* kStateStopped = "stopped";
inline constexpr const char* kStateOffline = "offline";
inline constexpr const char* kStateUnknown = "unknown";

// A printer's condition. reasons are words from a small set ("media-empty",
// "media-low", "door-open", "offline", "paused", "toner-low", "jam",
// "no-status", "other"), each at most once, in the order first seen.
struct PrinterStatus {
  std::string name;
  std::string route;  // "socket", "device", "smb", "spooler", "path"
  std::string state = kStateUnknown;
  std::vector<std::string> reasons;
  std::string detail;                // the source's own text: reasons, error
  std::optional<bool> accepting;     // spooler queues: whether jobs are taken
  std::optional<std::int64_t> jobs;  // spooler queues: jobs waiting or printing

  void AddReason(std::string_view word);
  bool Has(std::string_view word) const;
};

// --- ESC/POS real-time status ----------------------------------------------

// The four answers to DLE EOT 1..4 (printer, off-line cause, error cause,
// roll paper sensor), as the printer sent them.
struct RealtimeStatus {
  std::uint8_t printer = 0, offline = 0, error = 0, paper = 0;
};

// The reason words of a set of answers and the state they mean: "stopped"
// when the cover is open, the paper has run out or an error stops the
// printer, "offline" when it is only off line, else "ready" (paper near
// its end keeps it ready).
void ApplyRealtimeStatus(const RealtimeStatus& s, PrinterStatus& out);

// Asks a connected receipt printer for its real-time status: sends DLE EOT
// n for n = 1..4, one request at a time, and reads the one-byte answer of
// each within timeout. Sends nothing else. nullopt when the printer did not
// answer the first request in time (then no further request is sent) or
// answered with a byte that is no status byte; an error when the
// connection failed.
base::Result<std::optional<RealtimeStatus>> QueryRealtimeStatus(TcpConnection& conn,
                                                                std::chrono::milliseconds timeout);

// The time-outs of a status probe of a socket printer.
inline constexpr std::chrono::seconds kStatusConnectTimeout{2};
inline constexpr std::chrono::seconds kStatusReadTimeout{1};

// The status of the receipt printer at address ("host:port"): "offline"
// with the dial error as detail when it cannot be reached within
// connectTimeout; "ready" with "no-status" when it answers nothing;
// otherwise what its answers say.
void ProbeSocketPrinter(const std::string& address, PrinterStatus& out,
                        std::chrono::milliseconds connectTimeout = kStatusConnectTimeout,
                        std::chrono::milliseconds readTimeout = kStatusReadTimeout);

// After a job went out on conn: asks once for the real-time status and
// fails with "printer reports <words>" when the printer reports paper end,
// an open cover or that it is off line. A printer that does not answer
// passes; *answered (when given) is set only when the printer answered.
base::Status CheckAfterJob(TcpConnection& conn,
                           std::chrono::milliseconds readTimeout = kStatusReadTimeout,
                           bool* answered = nullptr);

// One job over TCP that is checked afterwards: connect within timeout,
// write data, CheckAfterJob on the same connection, close. Errors are
// DialTCP's, the write's and CheckAfterJob's texts; *answered as there.
// *connected (when given) is set once the connection is made: until then
// no byte went out.
Status SendTCPChecked(const std::string& address, std::string_view data,
                      std::chrono::milliseconds timeout, bool* answered = nullptr,
                      bool* connected = nullptr);

// --- device paths and SMB shares -------------------------------------------

// A device or file path: "ready" when it exists and this process may write
// to it, else "offline" with "open PATH: <system text>" as detail.
void ProbeDevicePath(const std::string& path, PrinterStatus& out);

// Connects, logs on and mounts the share as printing does, writes nothing,
// and closes again in reverse order. "ready", or "offline" with reason
// "offline" (no connection) or "other" (log-on or share refused) and the
// error as printing gives it ("SMB auth failed: ...") as detail.
void ProbeSMB(SmbClient& client, const config::SMBPrinterInfo& info, PrinterStatus& out);
void ProbeSMB(const config::SMBPrinterInfo& info, PrinterStatus& out);

}  // namespace printers

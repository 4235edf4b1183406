// Receipt printing: ESC/POS bytes (sent base64-encoded by the web service,
// decoded by the command), routed by the printer's name alone to a raw TCP socket or a device file
// (socket printers), an SMB share (SMB printers), a file path, or the
// system's spooler. The bytes are never inspected or changed. The route is
// chosen by the caller over its own read of the settings (RouteReceipt);
// printing itself reads no settings.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "printers/destination.h"
#include "printers/device_file.h"
#include "printers/job_trace.h"
#include "printers/net.h"
#include "printers/smb.h"
#include "printers/spooler.h"
#include "printers/spooler_status.h"

namespace printers {

// What the routes use. The defaults are the platform spooler, its probe,
// a real pause between two looks at a job, and the platform SMB client.
struct EscposRoutes {
  Spooler* spooler = nullptr;
  SpoolerProbe* probe = nullptr;
  Pause pause;
  std::function<Result<std::string>(const config::SMBPrinterInfo&, std::string_view, JobTrace*)>
      smb;

  static EscposRoutes Default();
};

// Sends data, the receipt's bytes as they are to be printed (the command
// has decoded its base64 payload: base::base64::DecodePayload), to
// destination: a Device or Path path is written
// (created 0644 or truncated), a Socket gets one TCP connection with a
// 5-second connect time-out and one write; both writes fail once the
// printer takes no byte for kWriteTimeout ("...: i/o timeout"). An SMB share goes through
// PrintViaSMB, a Spooler queue through SystemPrintRaw. Reads no settings.
// "Sent" on success; file and socket errors are the system's own text.
// wait (0: none) asks for the job's outcome: a Socket printer is asked
// once, after the write, for its real-time status (SendTCPChecked); a
// Spooler job is followed for at most wait (FollowJob). The other routes
// print as without it.
// trace, when given, learns the spooler's job id and whether the job was
// confirmed (see JobTrace).
Result<std::string> PrintEscpos(const Destination& destination, std::string_view data,
                                std::chrono::seconds wait = {}, JobTrace* trace = nullptr);
Result<std::string> PrintEscpos(const Destination& destination, std::string_view data,
                                const EscposRoutes& routes, std::chrono::seconds wait = {},
                                JobTrace* trace = nullptr);

// Writes data to path, creating it with mode 0644 or truncating it. Fails
// with "open PATH: ...", "write PATH: ..." or "close PATH: ..." (system
// text), and with "write PATH: i/o timeout" once the device has taken no
// byte for timeout (a device that keeps taking data is never cut off); a
// path holding a NUL character is refused before anything is opened.
Status WriteDeviceFile(const std::string& path, std::string_view data,
                       std::chrono::milliseconds timeout = kWriteTimeout);

// One job over TCP: connect to address within timeout, one write of data,
// close. Errors are DialTCP's and the write's own texts. *connected (when
// given) is set once the connection is made: until then no byte went out.
Status SendTCP(const std::string& address, std::string_view data, std::chrono::milliseconds timeout,
               bool* connected = nullptr);

}  // namespace printers

// Receipt printing: ESC/POS bytes, sent base64-encoded by the web service,
// routed by the printer's name alone to a raw TCP socket or a device file
// (socket printers), an SMB share (SMB printers), a file path, or the
// system's spooler. The bytes are never inspected or changed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "printers/smb.h"
#include "printers/spooler.h"

namespace printers {

// Where the routes lead. The defaults are the process's configuration
// store, the platform spooler and the platform SMB client.
struct EscposRoutes {
  config::Store* store = nullptr;
  Spooler* spooler = nullptr;
  std::function<Result<std::string>(const config::SMBPrinterInfo&, std::string_view)> smb;

  static EscposRoutes Default();
};

// Decodes content (standard base64, padding required, line breaks skipped)
// and prints the bytes on printer:
//  1. a socket printer of that exact name: its Dev path when set (the file
//     is created 0644 or truncated), else TCP to IP:Port with a 5-second
//     connect time-out, one connection per job, one write;
//  2. an SMB printer of that name: printViaSMB;
//  3. a name that is an absolute file path (isAbsolutePath): that file;
//  4. anything else, the empty name included: the spooler (empty: its
//     default printer).
// The printer lists are read from the store at every call. "Sent" on
// success; a bad payload fails with "invalid base64 payload: %w" before
// anything is opened; file and socket errors are the system's own text.
Result<std::string> PrintEscpos(const std::string& printer, const std::string& content);
Result<std::string> PrintEscpos(const std::string& printer, const std::string& content,
                                const EscposRoutes& routes);

// True for "C:\x" and "C:/x" (a drive letter, a colon and a separator) and
// for anything beginning with two separators ("\\server\share",
// "\\.\COM3"); '\' and '/' both separate. "C:x", "\x" and "/x" are not.
bool isAbsoluteWindowsPath(std::string_view path);

// Whether a printer name that is no configured printer names a file: an
// absolute path by the Windows rules on every platform, and outside Windows
// also a name beginning with '/' (CUPS queue names cannot hold a '/', so no
// queue is hidden by this).
bool isAbsolutePath(std::string_view path);

// Writes data to path, creating it with mode 0644 or truncating it. Fails
// with "open PATH: ..." or "write PATH: ..." (system text); a path holding
// a NUL character is refused before anything is opened.
Status writeDeviceFile(const std::string& path, std::string_view data);

// One job over TCP: connect to address within timeout, one write of data,
// close. Errors are DialTCP's and the write's own texts.
Status sendTCP(const std::string& address, std::string_view data,
               std::chrono::milliseconds timeout);

}  // namespace printers

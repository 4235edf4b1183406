// Device and file paths for receipts: which printer names are paths, and
// the platform half of writing a job to a path (WriteDeviceFile) with a
// deadline on progress and of looking at one without writing
// (ProbeDevicePath).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace printers {

// True for "C:\x" and "C:/x" (a drive letter, a colon and a separator) and
// for anything beginning with two separators ("\\server\share",
// "\\.\COM3"); '\' and '/' both separate. "C:x", "\x" and "/x" are not.
bool IsAbsoluteWindowsPath(std::string_view path);

// Whether a printer name that is no configured printer names a file: an
// absolute path by the Windows rules on every platform, and outside Windows
// also a name beginning with '/' (CUPS queue names cannot hold a '/', so no
// queue is hidden by this).
bool IsAbsolutePath(std::string_view path);

// Writes data to path, created (0644) or truncated. Fails with "open
// PATH: ...", "write PATH: ..." or "close PATH: ..." (the C library's text
// for the error), and with "write PATH: i/o timeout" once the device has
// taken no byte for timeout. path holds no NUL character.
base::Status WriteDevicePath(const std::string& path, std::string_view data,
                             std::chrono::milliseconds timeout);

// Whether a job could be written to path, found without opening it: the
// path exists and this process may write to it. Fails with "open PATH:
// ..." (the C library's text for the error). path holds no NUL character.
base::Status CheckDevicePath(const std::string& path);

}  // namespace printers

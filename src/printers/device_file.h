// Device and file paths for receipts: the platform half of writing a job
// to a path (WriteDevicePath) with a deadline on progress and of looking at
// one without writing (CheckDevicePath). Which printer names are paths is
// printers/destination.h's rule.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace printers {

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

// The platform half of writing a job to a device or file path
// (WriteDeviceFile): open, write with a deadline on progress, close.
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

}  // namespace printers

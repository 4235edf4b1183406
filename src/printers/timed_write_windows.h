// A write that waits a limited time, for handles opened with
// FILE_FLAG_OVERLAPPED: device paths and SMB job files on Windows. Windows
// builds only.
#pragma once

#include <chrono>
#include <cstdint>

namespace printers {

// Writes len bytes of data at offset (a file's position; devices ignore
// it) through file, waiting at most timeout for the write to complete. A
// write still pending then is cancelled (CancelIoEx) and the result is
// ERROR_TIMEOUT, unless it completed meanwhile. 0 or a system error code;
// *written receives the count taken.
unsigned long TimedWrite(void* file, const char* data, unsigned long len, std::uint64_t offset,
                         std::chrono::milliseconds timeout, unsigned long* written);

}  // namespace printers

/*
 * Starts an overlapped write, waits on its event up to the time limit, cancels it if still
 * pending, and collects the final result before returning.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "printers/timed_write_windows.h"

namespace printers {

unsigned long TimedWrite(void* file, const char* data, unsigned long len, std::uint64_t offset,
                         std::chrono::milliseconds timeout, unsigned long* written) {
  *written = 0;
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return ::GetLastError();
  OVERLAPPED ov{};
  ov.hEvent = event;
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD result = 0;
  bool timed_out = false;
  if (!::WriteFile(file, data, len, nullptr, &ov)) {
    result = ::GetLastError();
    if (result == ERROR_IO_PENDING) {
      result = 0;
      // Keeps the value between 0 and INFINITE - 1: a negative timeout does not wait, and a huge
      // one cannot turn into an endless wait.
      const auto ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
      if (::WaitForSingleObject(event, ms) == WAIT_TIMEOUT) {
        // It may still complete before the cancel reaches it; then it counts.
        timed_out = ::CancelIoEx(file, &ov) != 0;
      }
    }
  }
  if (result == 0) {
    DWORD n = 0;
    // TRUE waits until the write has really ended, cancelled or not; the system uses ov and data
    // until then.
    if (::GetOverlappedResult(file, &ov, &n, TRUE)) {
      *written = n;
    } else {
      result = ::GetLastError();
      if (timed_out && result == ERROR_OPERATION_ABORTED) result = ERROR_TIMEOUT;
    }
  }
  ::CloseHandle(event);
  return result;
}

}  // namespace printers

// Device and file paths on Windows: an overlapped handle, so that a write
// the device does not finish in time can be waited for with a time-out and
// then cancelled (CancelIoEx). That works the same for files, COM and LPT
// ports and USB printer ports (usbprint.sys cancels a pending transfer),
// where comm time-outs (SetCommTimeouts) would reach only serial ports.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/files.h"
#include "base/utf16.h"
#include "printers/device_file.h"
#include "printers/net.h"
#include "printers/timed_write_windows.h"

namespace printers {
namespace {

// Each write is one piece: progress shows only when a write completes, and
// a small piece completes in time even on a slow device.
constexpr DWORD kPiece = 64 * 1024;

// The C library's errno for a system error code, as its own file calls
// map them, so that errors read as they did through _wopen and _write.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default:
      // Write protection up to sharing violations are all "access denied".
      if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
      return EINVAL;
  }
}

std::string Text(DWORD code) { return base::files::ErrnoText(ErrnoOf(code)); }

base::Status WriteAll(HANDLE file, const std::string& path, std::string_view data,
                      std::chrono::milliseconds timeout) {
  std::uint64_t done = 0;
  while (done < data.size()) {
    const auto len =
        static_cast<unsigned long>(std::min<std::uint64_t>(data.size() - done, kPiece));
    unsigned long n = 0;
    const unsigned long code = TimedWrite(file, data.data() + done, len, done, timeout, &n);
    if (code != 0 || n == 0) {
      const std::string why = code == ERROR_TIMEOUT ? std::string(kIOTimeout)
                              : code != 0           ? Text(code)
                                                    : base::files::ErrnoText(EIO);
      return base::Fail("write " + path + ": " + why);
    }
    done += n;
  }
  return base::Ok();
}

}  // namespace

base::Status WriteDevicePath(const std::string& path, std::string_view data,
                             std::chrono::milliseconds timeout) {
  // As _wopen opens with O_WRONLY | O_CREAT | O_TRUNC, but overlapped.
  HANDLE file = ::CreateFileW(base::Wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A port or file another program holds open is busy: another try may
    // well succeed.
    const DWORD code = ::GetLastError();
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                      code == ERROR_BUSY;
    return base::Fail("open " + path + ": " + Text(code),
                      held ? base::ErrorKind::kBusy : base::ErrorKind::kOther);
  }
  base::Status result = WriteAll(file, path, data, timeout);
  // A device may report a failed transfer only when closed.
  if (!::CloseHandle(file) && result) {
    result = base::Fail("close " + path + ": " + Text(::GetLastError()));
  }
  return result;
}

base::Status CheckDevicePath(const std::string& path) {
  const std::wstring wide = base::Wide(path);
  struct _stat64 st {};
  int err = 0;
  if (::_wstat64(wide.c_str(), &st) != 0) err = errno;
  else if (::_waccess(wide.c_str(), 2) != 0) err = errno;
  if (err == 0) return base::Ok();
  return base::Fail("open " + path + ": " + base::files::ErrnoText(err));
}

}  // namespace printers

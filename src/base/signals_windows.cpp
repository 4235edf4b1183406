// Console control events. The system calls the handler on a new thread of
// its own for each event; the first one runs the callback there.
#include <windows.h>

#include <atomic>
#include <utility>

#include "base/signals.h"

namespace base::signals {
namespace {

std::function<void()>* callback = nullptr;  // set once, before the handler is installed
std::atomic<bool> fired{false};

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!fired.exchange(true)) (*callback)();
      return TRUE;  // handled: later events are ignored
    default: return FALSE;
  }
}

}  // namespace

void NotifyShutdown(std::function<void()> on_signal) {
  callback = new std::function<void()>(std::move(on_signal));  // lives until exit
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace base::signals

// Console control events. The system calls the handler on a new thread of
// its own for each event; the first one runs the callback there, a second
// one, on its own thread meanwhile, ends the process.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
      if (fired.exchange(true)) {
        std::fflush(stderr);
        std::_Exit(kSecondSignalStatus);
      }
      (*callback)();
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void IgnoreBrokenPipes() {}

void NotifyShutdown(std::function<void()> on_signal) {
  callback = new std::function<void()>(std::move(on_signal));  // lives until exit
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace base::signals

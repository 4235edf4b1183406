// The shutdown signals of the headless server: interrupt and terminate.
//
// POSIX: SIGINT and SIGTERM. Windows: the console control events, Ctrl+C
// and Ctrl+Break as interrupt; closing the console window, logging off and
// shutting down as terminate (Windows has no other way to ask a console
// program to end).
#pragma once

#include <functional>

namespace base::signals {

// From now on, the first interrupt or terminate signal runs on_signal once,
// on a thread of its own; later signals are ignored and no longer end the
// process. on_signal is expected to end the process: on Windows the system
// ends the process when a close, log-off or shutdown handler returns.
// Call once per process.
void NotifyShutdown(std::function<void()> on_signal);

}  // namespace base::signals

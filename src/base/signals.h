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
// on a thread of its own; on_signal is expected to end the process (an
// orderly end that may take a while: on Windows the system ends the process
// when a close, log-off or shutdown handler returns, or a few seconds after
// such an event). A second signal ends the process at once, with
// kSecondSignalStatus. Call once per process.
void NotifyShutdown(std::function<void()> on_signal);

// From now on a write to a pipe or socket whose reader has gone fails with
// EPIPE instead of ending the process (POSIX's SIGPIPE; Windows has none).
// A device path that turns out to be a FIFO, or a library's own socket,
// must cost one job, not the hub. Call once, early.
void IgnoreBrokenPipes();

// The exit status of a process ended by a second signal.
inline constexpr int kSecondSignalStatus = 1;

}  // namespace base::signals

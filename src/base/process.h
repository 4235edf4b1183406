// Running outside programs.
//
// Run starts a program found by name on the executable search path, without
// a shell: each argument reaches the program as one argument string, exactly
// as given, so no text in an argument can change what is run. Standard input
// is empty (the null device). The call waits for the program to end, without
// a time-out, and captures its output whole in memory (callers that expect
// large outputs should know their program).
//
// Safe to call from any number of threads at once: pipe handles are never
// inherited by programs that other threads start at the same time.
//
// Search rules. POSIX: the PATH of the calling process (as execvp). Windows:
// the directories of PATH only (never the current directory), trying the
// name as given when it ends in .exe or .com and otherwise the name with
// .exe and .com appended; batch files (.bat, .cmd) are not run, since
// Windows would hand them to cmd.exe, which re-parses the arguments.
// A name holding a path separator is used as a path, without a search.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace base::process {

enum class Capture {
  kCombined,  // standard error goes into `out` with standard output, in the order written
  kSeparate,  // standard output into `out`, standard error into `err`
};

// How a program ended and what it wrote.
struct Exit {
  std::string out;
  std::string err;  // empty with Capture::kCombined
  int code = 0;     // the exit status, when the program exited
  int signal = 0;   // POSIX: the signal that ended the program, else 0

  bool ok() const { return code == 0 && signal == 0; }
  // nullopt when ok(); otherwise "exit status N" or "signal N".
  std::optional<Error> failure() const;
};

// Runs program with args (not including the program name itself). Fails
// only when the program cannot be started at all (not found, of kind
// ErrorKind::kNotFound; not executable; out of resources); an exit status
// other than 0 is not a failure here, see Exit::failure.
Result<Exit> Run(const std::string& program, const std::vector<std::string>& args, Capture capture);

// Where Run looks for a program named without a path: the PATH of this
// process as it is now (':'-separated on POSIX, ';' on Windows; on POSIX
// the system's default search path when PATH is not set), for messages.
std::string ExecutableSearchPath();

// True when standard input is a terminal: someone started this program by
// hand, rather than a service manager or a script.
bool StdinIsTerminal();

// The Windows command line for argv (program first), each item quoted by the
// rules of the C runtime's argument parser (CommandLineToArgvW), so that the
// program receives every item unchanged: an item with spaces, tabs or double
// quotes is enclosed in double quotes, with inner quotes and the
// backslashes before them escaped. Portable, so it is tested everywhere.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace base::process

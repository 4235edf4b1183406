// Running outside programs: found through the executable search path,
// started directly (never through a shell, so no argument is ever read as
// shell syntax), waited for without a time-out, their output collected in
// full.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace base::process {

struct Options {
  // Standard error is collected into out, interleaved as written, instead
  // of into err.
  bool merge_stderr = false;
};

struct Output {
  int exit_code = 0;  // the program's exit status (128 + signal when killed)
  std::string out;    // standard output (and standard error when merged)
  std::string err;    // standard error, when not merged
};

// Runs program with args (program is looked up on PATH unless it holds a
// path separator) and waits for it to end. Fails only when the program
// cannot be started (not found, not executable); a program that runs and
// exits non-zero is an Output with that exit_code. Standard input is empty.
// Safe to call from many threads at once.
Result<Output> Run(const std::string& program, const std::vector<std::string>& args,
                   const Options& opts = {});

// The Windows command line for program and args, quoted by the usual rules
// of the C runtime's argument parser (spaces, tabs and quotes inside an
// argument; backslashes before quotes doubled). Portable, for testing.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace base::process

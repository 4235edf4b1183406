/*
 * Turns the way a program ended into an error, and joins arguments into one Windows command line
 * that the C runtime's parser splits back into the same items.
 */
#include "base/process.h"

namespace base::process {

std::optional<Error> Exit::failure() const {
  if (signal != 0) return Error("signal " + std::to_string(signal));
  if (code != 0) return Error("exit status " + std::to_string(code));
  return std::nullopt;
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    // An empty item needs quotes too, or it would vanish between two spaces.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    // Length of the current run of backslashes, held back until the next character decides: in
    // a\"b the run of 1 becomes 1*2+1 = 3.
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are literal except before a quote (and the closing one).
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace base::process

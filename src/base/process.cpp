#include "base/process.h"

namespace base::process {

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  auto quote = [](const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        q.append(backslashes * 2 + 1, '\\');
      } else {
        q.append(backslashes, '\\');
      }
      backslashes = 0;
      q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
  };
  std::string line = quote(program);
  for (const auto& a : args) line += " " + quote(a);
  return line;
}

}  // namespace base::process

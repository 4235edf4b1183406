#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "base/log.h"

namespace base::log {

void SetUpStderr() {
  // Lines end in a line feed alone, as on every platform, not CR LF; and
  // each line reaches a redirected standard error at once (the C runtime
  // buffers stderr when it is not a console). The windowed program started
  // without handles has no standard error at all.
  if (_fileno(stderr) >= 0) {
    _setmode(_fileno(stderr), _O_BINARY);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
}

bool KeepsLogFile(bool) { return true; }

void WriteStderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace base::log

/*
 * Ties the stderr log to POSIX: start-up compares the file behind standard error with
 * JOURNAL_STREAM to decide on priority prefixes, and text goes out through plain write calls.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/log.h"

namespace base::log {

void SetUpStderr() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (stream == nullptr || ::fstat(STDERR_FILENO, &st) != 0) return;
  UseJournalPriorities(JournalStreamIs(stream, st.st_dev, st.st_ino));
}

bool KeepsLogFile(bool window) { return window; }

void WriteStderr(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Any other error drops the rest of the text.
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace base::log

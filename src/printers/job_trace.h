// What a printing back-end tells its caller about the job it made, beyond
// the result text: the job's record keeps it (src/jobs).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/error.h"

namespace printers {

struct JobTrace {
  // The spooler took the job under this id.
  std::optional<std::uint32_t> spooler_job_id;
  // The job is known to have printed: the spooler completed it, or the
  // printer's status after the write was good. Only a wait finds this out.
  bool confirmed = false;
  // A label went through the image-printing fallback, not the label tool.
  bool fallback = false;
  // The job failed to print within the wait, but the spooler still holds
  // it: it prints when the printer can, unless it is cancelled.
  bool still_queued = false;
  // The job failed before any of its bytes left for the printer (the
  // connection was refused or never made, the path did not open, the
  // payload did not decode): it printed nothing, and may be tried again.
  // Left false wherever some bytes may have gone out.
  bool nothing_sent = false;
};

// The failure e of a job that failed before any of its bytes left for the
// printer: trace (when given) is marked nothing_sent.
inline std::unexpected<base::Error> Unsent(JobTrace* trace, base::Error e) {
  if (trace) trace->nothing_sent = true;
  return base::Fail(std::move(e));
}

}  // namespace printers

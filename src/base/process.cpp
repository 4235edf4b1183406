#include "base/process.h"

namespace base::process {

std::optional<Error> Exit::failure() const {
  if (signal != 0) return Error("signal " + std::to_string(signal));
  if (code != 0) return Error("exit status " + std::to_string(code));
  return std::nullopt;
}

}  // namespace base::process

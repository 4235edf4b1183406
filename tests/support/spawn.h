// Starts a background program for tests: standard input from /dev/null,
// standard output discarded, standard error to a file.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// argv[0] is looked up on PATH. env: the child's whole environment, or
// nullopt to inherit this process's. Returns the PID, or -1 when the program
// cannot be started.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::optional<std::map<std::string, std::string>>& env,
            const std::string& stderr_path);

}  // namespace testsupport

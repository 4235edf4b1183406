/*
 * Copies the argument and environment strings into null-terminated pointer arrays for
 * posix_spawnp, and redirects the child's three standard streams through file actions.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace testsupport {

pid_t Spawn(const std::vector<std::string>& argv_in,
            const std::optional<std::map<std::string, std::string>>& env,
            const std::string& stderr_path) {
  std::vector<std::string> argv_s = argv_in, env_s;
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (env) {
    // Every string is built before a pointer is taken, because growing env_s can move its strings;
    // A mapped to 1 becomes "A=1".
    for (const auto& [k, v] : *env) env_s.push_back(k + "=" + v);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so zero is the only success.
  return rc == 0 ? pid : -1;
}

}  // namespace testsupport

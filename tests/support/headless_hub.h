// Starting the real `hub` headless for an end-to-end test or a benchmark: the
// settings file with the test credentials (token "tok") and the test's own
// entries, a free loopback port, the home directory set to the test's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// Writes home/.zanto_config.json: company "acme", hub "h1", token "tok" and
// members (further members of its JSON object, may be empty).
inline void WriteTestSettings(const std::filesystem::path& home, const std::string& members) {
  WriteAll(home / ".zanto_config.json",
           R"({"company_slug":"acme","hub_id":"h1","hub_token":"tok")" +
               std::string(members.empty() ? "" : ",") + members + "}");
}

// Starts binary headless on a free loopback port (stored in *port) with the
// environment env and standard error in stderr_path. The caller checks
// WaitListening.
inline std::unique_ptr<HubProcess> StartHeadless(const std::string& binary,
                                                 const std::map<std::string, std::string>& env,
                                                 const std::filesystem::path& stderr_path,
                                                 std::uint16_t* port) {
  *port = FreePort();
  return std::make_unique<HubProcess>(binary,
                                      std::vector<std::string>{"-show-gui=false", "-host",
                                                               "127.0.0.1", "-port",
                                                               std::to_string(*port)},
                                      env, stderr_path);
}

// WriteTestSettings(home, members), then StartHeadless with the home
// directory home besides env, standard error in home/stderr.log.
inline std::unique_ptr<HubProcess> StartHeadlessHub(const std::string& binary,
                                                    const std::filesystem::path& home,
                                                    const std::string& members,
                                                    std::map<std::string, std::string> env,
                                                    std::uint16_t* port) {
  WriteTestSettings(home, members);
  env[kHomeVariable] = base::files::PathToUtf8(home);
  return StartHeadless(binary, env, home / "stderr.log", port);
}

}  // namespace testsupport

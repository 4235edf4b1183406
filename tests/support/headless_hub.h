// Starting the real `hub` headless for an end-to-end test: a settings file
// with the test credentials (token "tok") and the test's own entries, a free
// loopback port, HOME set to the test's directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/test_util.h"
#include "support/http_client.h"
#include "support/hub_process.h"

namespace testsupport {

// Writes home/.zanto_config.json with the credentials and members (further
// members of its JSON object, may be empty), starts binary headless on a
// free port (stored in *port) with HOME and env, standard error in
// home/stderr.log. The caller checks WaitListening.
inline std::unique_ptr<HubProcess> StartHeadlessHub(const std::string& binary,
                                                    const std::filesystem::path& home,
                                                    const std::string& members,
                                                    std::map<std::string, std::string> env,
                                                    std::uint16_t* port) {
  base::testing::WriteAll(home / ".zanto_config.json",
                          R"({"company_slug":"acme","hub_id":"h1","hub_token":"tok")" +
                              std::string(members.empty() ? "" : ",") + members + "}");
  *port = FreePort();
  env["HOME"] = home.string();
  return std::make_unique<HubProcess>(
      binary,
      std::vector<std::string>{"-show-gui=false", "-host", "127.0.0.1", "-port",
                               std::to_string(*port)},
      env, home / "stderr.log");
}

}  // namespace testsupport

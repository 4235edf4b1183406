// A private three-node ejabberd cluster for tests (fixtures/ejabberd.sh):
// mod_mqtt with TLS on three free loopback ports, one per node, the users
// and access rules the script lists, the test CA of the Mosquitto fixture.
// Starting takes some seconds: a test program starts it once for all its
// tests. Every node is killed by PID when the object goes away.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "support/http_client.h"

namespace testsupport {

class EjabberdCluster {
 public:
  static constexpr int kNodes = 3;
  EjabberdCluster() = default;
  ~EjabberdCluster() { Stop(); }
  EjabberdCluster(const EjabberdCluster&) = delete;
  EjabberdCluster& operator=(const EjabberdCluster&) = delete;

  // Starts the nodes from dir (its files made here) and waits until each
  // accepts connections.
  base::Status Start(const std::filesystem::path& dir) {
    dir_ = dir;
    std::vector<std::string> args{"start", dir_.string()};
    while (ports_.size() < kNodes) {
      const std::uint16_t p = FreePort();
      if (std::find(ports_.begin(), ports_.end(), p) == ports_.end()) ports_.push_back(p);
    }
    for (auto p : ports_) args.push_back(std::to_string(p));
    auto r = Script(args);
    if (!r) return r;
    started_ = true;
    return base::Ok();
  }
  // kill -9 of node n (1 to 3).
  base::Status Kill(int n) { return Script({"kill", dir_.string(), std::to_string(n)}); }
  void Stop() {
    if (!started_) return;
    started_ = false;
    (void)Script({"stop", dir_.string()});
  }

  // Node n's MQTT port (1 to 3) and URL.
  std::uint16_t port(int n) const { return ports_.at(n - 1); }
  std::string url(int n) const { return "mqtts://127.0.0.1:" + std::to_string(port(n)); }
  std::string ca() const { return (dir_ / "ca.crt").string(); }
  // Node n's beam process (for its memory and CPU); 0 when unknown.
  long pid(int n) const {
    std::ifstream f(dir_ / ("n" + std::to_string(n) + ".pid"));
    long p = 0;
    f >> p;
    return p;
  }
  // A user of company acme ("h1", "service") as the broker names it, and
  // its password.
  static std::string User(const std::string& name) { return name + "@acme"; }
  static std::string Password(const std::string& name) { return "pw-" + User(name); }

 private:
  base::Status Script(std::vector<std::string> args) {
    auto r = base::process::Run(MQTT_FIXTURES_DIR "/ejabberd.sh", args,
                                base::process::Capture::kSeparate);
    if (!r) return base::Fail(r.error());
    if (!r->ok()) return base::Fail("ejabberd.sh " + args[0] + " failed: " + r->err);
    return base::Ok();
  }

  std::filesystem::path dir_;
  std::vector<std::uint16_t> ports_;
  bool started_ = false;
};

}  // namespace testsupport

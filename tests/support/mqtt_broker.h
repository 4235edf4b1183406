// A private Mosquitto broker for tests (fixtures/mosquitto.sh): TLS on two
// free loopback ports (password users on port(), client certificates on
// cert_port()), the users and access rules the script lists, sessions kept
// in its directory across a restart. Stopped by PID when the object goes
// away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/process.h"
#include "support/http_client.h"

namespace testsupport {

class MqttBroker {
 public:
  MqttBroker() = default;
  ~MqttBroker() { Stop(); }
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // Starts the broker from dir (its files made on the first start) on two
  // free ports, the same again on a restart, and waits until it accepts.
  base::Status Start(const std::filesystem::path& dir) {
    dir_ = dir;
    port_ = FreePort();
    do {
      cert_port_ = FreePort();
    } while (cert_port_ == port_);
    return Run();
  }
  // Stops it (SIGTERM: it saves its sessions first). Safe to call twice.
  void Stop() {
    if (!started_) return;
    started_ = false;
    (void)base::process::Run(MQTT_FIXTURES_DIR "/mosquitto.sh", {"stop", dir_.string()},
                             base::process::Capture::kCombined);
  }
  base::Status Restart() {
    Stop();
    return Run();
  }

  std::uint16_t port() const { return port_; }
  std::uint16_t cert_port() const { return cert_port_; }
  // The CA the broker's certificate comes from, and other files of dir.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  std::string ca() const { return file("ca.crt"); }
  // A user's password as the script sets it.
  static std::string Password(const std::string& user) { return "pw-" + user; }

 private:
  base::Status Run() {
    auto r = base::process::Run(MQTT_FIXTURES_DIR "/mosquitto.sh",
                                {"start", dir_.string(), std::to_string(port_),
                                 std::to_string(cert_port_)},
                                base::process::Capture::kSeparate);
    if (!r) return base::Fail(r.error());
    if (!r->ok()) return base::Fail("mosquitto.sh start failed: " + r->err);
    started_ = true;
    return base::Ok();
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  std::uint16_t cert_port_ = 0;
  bool started_ = false;
};

}  // namespace testsupport

// The fleet connection as the program runs it: off, or one Connection
// made from the settings (config::BrokerSettings) and the hub's identity,
// remade when they change (Restart). Owned by the entry point; the window
// and the broker_status command read its status.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "broker/connection.h"
#include "config/config.h"
#include "hub/hub.h"

namespace broker {

// The connection's options from the settings and the identity: nullopt
// when no broker URL is set; an error when a setting cannot be used (the
// URLs, the user template, or an identity that cannot name topics). The
// user is Settings::User with its placeholders filled (ExpandUser). The
// client ID is
// "varend/<company_slug>/<hub_id>", the same on every run, so the broker
// keeps the session between runs.
base::Result<std::optional<Options>> MakeOptions(const config::BrokerSettings& settings,
                                                 const std::string& company_slug,
                                                 const std::string& hub_id);

class Service {
 public:
  Service(hub::Hub& hub, config::Store& store) : hub_(hub), store_(store) {}
  ~Service() { Stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stops the connection there is, then reads the settings and the
  // credentials afresh and connects as they say, or stays off: without a
  // URL quietly, with a setting it cannot use with that error as the
  // status's last_error (logged ERROR "Broker settings refused"). Any
  // thread; calls are serialised.
  void Restart();
  // Stops the connection, if any (the broker publishes offline).
  void Stop();
  // On a shutdown signal: Connection::Drain, then as Stop.
  void Drain(std::chrono::milliseconds grace);
  Status GetStatus() const;

 private:
  hub::Hub& hub_;
  config::Store& store_;
  std::mutex restart_mu_;  // held by Restart and Stop throughout
  mutable std::mutex mu_;  // guards connection_ and off_
  std::unique_ptr<Connection> connection_;
  Status off_;  // the status while there is no connection
};

// broker_status: the Status of service as JSON. Reads only memory.
void RegisterCommands(hub::Hub& hub, Service& service);

}  // namespace broker

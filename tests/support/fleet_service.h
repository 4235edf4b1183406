// The web service's side of the fleet connection in end-to-end tests, the
// same against Mosquitto and the ejabberd cluster: company acme's topics,
// waiting for a hub's status, asking a hub a command and waiting for its
// answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/mqtt_client.h"

namespace testsupport {

inline std::string FleetTopic(const std::string& hub, const std::string& rest) {
  return "varend/acme/" + hub + "/" + rest;
}

// The lines of text holding needle.
inline int CountLines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// True for a status message of hub that reads status ("online", "offline").
inline bool IsStatus(const MqttMessage& m, const std::string& hub, const std::string& status) {
  return m.topic == FleetTopic(hub, "status") &&
         m.payload.find("\"status\":\"" + status + "\"") != std::string::npos;
}

// Waits for hub's status to read status; the message, or nullopt after guard.
inline std::optional<MqttMessage> NextStatus(
    MqttClient& svc, const std::string& hub, const std::string& status,
    std::chrono::seconds guard = std::chrono::seconds(30)) {
  return svc.Next([&](const MqttMessage& m) { return IsStatus(m, hub, status); }, guard);
}

// Publishes p (its response topic and correlation set here, correlation
// corr) on hub's topic for command and waits up to guard for the answer.
inline std::optional<MqttMessage> AskHub(MqttClient& svc, const std::string& hub,
                                         const std::string& command, Publication p,
                                         const std::string& corr,
                                         std::chrono::seconds guard = std::chrono::seconds(30)) {
  p.response_topic = FleetTopic(hub, "replies/svc");
  p.correlation = corr;
  if (!svc.Publish(FleetTopic(hub, "commands/" + command), p)) return std::nullopt;
  return svc.Next([&](const MqttMessage& m) { return m.correlation == corr; }, guard);
}

}  // namespace testsupport

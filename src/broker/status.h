// The fleet connection's state as the window and broker_status show it.
// Header only: the window reads it without linking the connection.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace broker {

struct Status {
  enum State { kOff, kConnecting, kConnected } state = kOff;
  // "mqtts://host:port", the broker (node) in use or being tried; empty
  // when off without settings.
  std::string broker;
  std::string last_error;  // the last failure, kept after a reconnect; empty: none
  // What the broker granted on the last connect: "present" (it kept the
  // session), "new", or empty before the first CONNACK.
  std::string session;
  std::int64_t session_expiry = 0;  // seconds the broker keeps the session; 0: none
  // The reason of the last DISCONNECT the broker sent, by name ("Session
  // taken over"); empty: none yet.
  std::string last_disconnect;
  friend bool operator==(const Status&, const Status&) = default;

  // {"state":"connected"|"connecting"|"off","broker":..,"last_error":..,
  //  "session":..,"session_expiry":..,"last_disconnect":..}
  base::json::Value ToJson() const;
};

inline const char* StateName(Status::State s) {
  switch (s) {
    case Status::kConnected: return "connected";
    case Status::kConnecting: return "connecting";
    case Status::kOff: break;
  }
  return "off";
}

inline base::json::Value Status::ToJson() const {
  return base::json::Record{
      {"state", StateName(state)},        {"broker", broker},
      {"last_error", last_error},         {"session", session},
      {"session_expiry", session_expiry}, {"last_disconnect", last_disconnect}};
}

}  // namespace broker

// The fleet connection's state as the window and broker_status show it.
// Header only: the window reads it without linking the connection.
#pragma once

#include <string>

#include "base/json.h"

namespace broker {

struct Status {
  enum State { kOff, kConnecting, kConnected } state = kOff;
  std::string broker;      // "mqtts://host:port"; empty when off without settings
  std::string last_error;  // the last failure, kept after a reconnect; empty: none
  friend bool operator==(const Status&, const Status&) = default;

  // {"state":"connected"|"connecting"|"off","broker":..,"last_error":..}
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
  return base::json::Record{{"state", StateName(state)},
                            {"broker", broker},
                            {"last_error", last_error}};
}

}  // namespace broker

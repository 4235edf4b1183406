// The MQTT 5 properties of a received message that request/response needs,
// read out of libmosquitto's property list.
#pragma once

#include <mosquitto.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace broker {

struct MessageProperties {
  std::string response_topic;                             // empty: none
  std::string correlation;                                // the correlation data; empty: none
  std::optional<std::uint32_t> expiry;                    // the message expiry interval, seconds
  std::vector<std::pair<std::string, std::string>> user;  // user properties, in order
  // The value of the first user property called name.
  std::optional<std::string> User(std::string_view name) const;
};

MessageProperties ReadProperties(const mosquitto_property* props);

}  // namespace broker

/*
 * Copies the MQTT 5 properties of a message out of libmosquitto's list into plain C++ values. The
 * read functions hand back allocated copies, which are freed here once copied.
 */
#include "broker/properties.h"

#include <mqtt_protocol.h>

#include <cstdlib>

namespace broker {

std::optional<std::string> MessageProperties::User(std::string_view name) const {
  for (const auto& [k, v] : user) {
    // The first match wins when a name was sent twice.
    if (k == name) return v;
  }
  return std::nullopt;
}

MessageProperties ReadProperties(const mosquitto_property* props) {
  MessageProperties out;
  char* text = nullptr;
  if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &text, false)) {
    out.response_topic = text;
    std::free(text);
  }
  void* data = nullptr;
  std::uint16_t len = 0;
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
    // Correlation data is binary and has no terminator, so its length must be used.
    out.correlation.assign(static_cast<const char*>(data), len);
    std::free(data);
  }
  std::uint32_t expiry = 0;
  if (mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false)) {
    out.expiry = expiry;
  }
  char* name = nullptr;
  char* value = nullptr;
  // The search resumes from the property just found, with skip_first true; with false it would
  // find that same one forever.
  for (const mosquitto_property* p = mosquitto_property_read_string_pair(
           props, MQTT_PROP_USER_PROPERTY, &name, &value, false);
       p != nullptr;
       p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
    out.user.emplace_back(name, value);
    std::free(name);
    std::free(value);
    name = value = nullptr;
  }
  return out;
}

}  // namespace broker

// Where the fleet connection goes: the broker URL read into scheme, host
// and port, and the topics a hub's identity gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace broker {

struct Endpoint {
  bool tls = true;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 8883;
  // Plain MQTT to a broker that is not on this machine, allowed by the
  // insecure setting: the caller logs a warning.
  bool insecure = false;
  // "mqtts://host:port", the address the window and broker_status show.
  std::string Display() const;
};

// Reads "mqtts://host[:port][/]" (port 8883 unless told) or
// "mqtt://host[:port][/]" (1883). Plain mqtt:// is refused unless the host
// is a loopback address (localhost, 127.0.0.0/8, ::1) or allow_insecure is
// set. IPv6 hosts go in brackets. Errors name the URL's fault, never more
// of it than the scheme and host (a URL may carry a password).
base::Result<Endpoint> ParseURL(std::string_view url, bool allow_insecure);

// A comma-separated list of such URLs (the nodes of a cluster), in order;
// spaces around each are ignored. An error names the entry at fault
// ("broker URL 2 of 3: ...") and refuses an empty entry or list, or a
// list that mixes mqtts:// with mqtt://.
base::Result<std::vector<Endpoint>> ParseURLs(std::string_view list, bool allow_insecure);

// The broker user name from its template: "{slug}" becomes the company
// slug, "{hub_id}" the hub ID ("{slug}/{hub_id}" for Mosquitto,
// "{hub_id}@{slug}" for ejabberd); a name without braces is taken as it
// is. Any other "{" is refused, naming what follows it.
base::Result<std::string> ExpandUser(std::string_view user_template, std::string_view company_slug,
                                     std::string_view hub_id);

// True for localhost, 127.0.0.0/8 and ::1.
bool IsLoopback(std::string_view host);

// The hub's topics under "varend/<company_slug>/<hub_id>".
struct Topics {
  std::string base;
  std::string Commands() const { return base + "/commands/+"; }
  std::string Status() const { return base + "/status"; }
  // The command a message on topic names: the last level of
  // "<base>/commands/<command>"; nullopt for any other topic or an empty
  // name.
  std::optional<std::string> CommandOf(std::string_view topic) const;
};

// Fails when either is empty or holds '/', '+' or '#', which would change
// the topics' shape (another hub's topics, or a wildcard).
base::Result<Topics> MakeTopics(std::string_view company_slug, std::string_view hub_id);

}  // namespace broker

// The hub's outbound connection to the company's MQTT broker (MQTT 5 over
// libmosquitto), beside the HTTP server.
//
// The hub subscribes to "<base>/commands/+" (QoS 1) and runs every message
// there through dispatch (inbox.h, dispatch.h) as the HTTP server does (a
// loop command on the connection's thread, the others on their lane's
// pool), a print job in its printer's queue;
// answers go to the message's response topic (QoS 1). On connect it
// publishes "<base>/status" retained, online with its identity and
// version; the broker publishes the will, offline, when the connection
// ends other than by Stop, and Stop asks the broker for it too. The
// session persists for Options::session_expiry after the connection
// drops, so commands sent meanwhile arrive once it is back; the broker
// discards those whose message expiry has passed, and a message that
// waits in the hub past its expiry is not run either.
//
// A lost or refused connection is retried after a jittered back-off (1 to
// 2 s, doubling to 30 to 60 s at most, reset by a successful connect),
// until Stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "broker/endpoint.h"
#include "broker/status.h"
#include "config/config.h"
#include "hub/hub.h"

namespace broker {

inline constexpr std::chrono::seconds kDefaultSessionExpiry{3600};
inline constexpr std::chrono::seconds kFirstRetry{1};
inline constexpr std::chrono::seconds kLastRetry{60};

// The wait before reconnect attempt number attempt (0 for the first after a
// loss): a random point (from random, any 32-bit value) in the upper half
// of min(kLastRetry, 2 * kFirstRetry * 2^attempt), so 1 to 2 s at first,
// doubling up to 30 to 60 s. The randomness keeps a fleet that lost its
// broker at once from coming back in step.
std::chrono::milliseconds Backoff(int attempt, std::uint32_t random);

struct Options {
  Endpoint endpoint;
  std::string user;
  std::string password;
  std::string ca;    // PEM file; empty: the system's trust store
  std::string cert;  // client certificate and key, PEM files; both or neither
  std::string key;
  std::chrono::seconds session_expiry = kDefaultSessionExpiry;
  Topics topics;
  std::string client_id;  // stable across runs: the session's name
  std::string company_slug;
  std::string hub_id;
};

// The status payloads, JSON: {"status":"online","company_slug":..,
// "hub_id":..,"version":..} and the same with "offline".
std::string PresencePayload(const Options& o, bool online);

class Connection {
 public:
  // Checks the TLS files and starts connecting on a thread of its own;
  // fails (nothing started) when the client library refuses the options.
  static base::Result<std::unique_ptr<Connection>> Start(hub::Hub& hub, config::Store& store,
                                                         Options options);
  // Stop.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Ends the connection, asking the broker to publish the will (offline),
  // and waits for the connection's thread (5 s at most: a connect to a host
  // that does not answer is left to end by itself). Commands still running finish on
  // their workers; their answers are no longer published. Idempotent.
  void Stop();

  Status GetStatus() const;

  struct Core;  // shared with the workers

 private:
  explicit Connection(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace broker

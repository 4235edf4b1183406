// The hub's outbound connection to the company's MQTT broker (MQTT 5 over
// libmosquitto), beside the HTTP server.
//
// The hub subscribes to "<base>/commands/+" (QoS 1) and runs every message
// there through dispatch (inbox.h, dispatch.h) as the HTTP server does (a
// loop command on the connection's thread, the others on their lane's
// pool), a print job in its printer's queue; answers go to the message's
// response topic (QoS 1). An answer made while the connection is down
// waits in the client library and goes out once it is back; "Broker
// answer lost" is logged only for one the broker refused, had no one to
// deliver to, or that was still unsent when the hub stopped.
//
// Presence: on connect, and again every Options::heartbeat while
// connected, the hub publishes "<base>/status" retained, online with its
// identity, version, the time it was published and the heartbeat, so a
// service can tell a stale "online" (a broker node that died and sent no
// will) from a live one. The will, offline, waits Options::will_delay
// after the connection ends (a quick reconnect or a move to another node
// cancels it); Stop publishes offline itself before it disconnects.
//
// The session persists for Options::session_expiry after the connection
// drops, so commands sent meanwhile arrive once it is back; the broker
// discards those whose message expiry has passed, and a message that waits
// in the hub past its expiry, or past the service's own deadline
// (inbox.h), is not run either.
//
// Several brokers (the nodes of a cluster): the hub stays on the one it
// has while it works, and moves to the next in the list, round, on a
// failed connect or a lost connection. A lost or refused connection is
// retried after a jittered back-off (1 to 2 s, doubling to 30 to 60 s at
// most) that counts the failures over the whole list and is reset by a
// successful connect. When the broker ends the connection because another
// client took this hub's session (two processes with one identity), the
// hub waits the longest back-off before it tries again, so that the two
// do not take the session from each other without end.
//
// A connect that gets no CONNACK within Options::connect_wait (TLS
// handshake or broker silent) is given up, with the stage that did not
// finish as the error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
inline constexpr std::chrono::seconds kDefaultHeartbeat{60};
inline constexpr std::chrono::seconds kDefaultWillDelay{15};
inline constexpr std::chrono::seconds kDefaultConnectWait{30};
// An attempt number whose back-off is the longest (30 to 60 s).
inline constexpr int kLongestWait = 64;

// The wait before reconnect attempt number attempt (0 for the first after a
// loss): a random point (from random, any 32-bit value) in the upper half
// of min(kLastRetry, 2 * kFirstRetry * 2^attempt), so 1 to 2 s at first,
// doubling up to 30 to 60 s. The randomness keeps a fleet that lost its
// broker at once from coming back in step.
std::chrono::milliseconds Backoff(int attempt, std::uint32_t random);

struct Options {
  std::vector<Endpoint> endpoints;  // tried in order, round; at least one
  std::string user;
  std::string password;
  std::string ca;    // PEM file; empty: the system's trust store
  std::string cert;  // client certificate and key, PEM files; both or neither
  std::string key;
  std::chrono::seconds session_expiry = kDefaultSessionExpiry;
  std::chrono::seconds heartbeat = kDefaultHeartbeat;
  std::chrono::seconds will_delay = kDefaultWillDelay;
  std::chrono::milliseconds connect_wait = kDefaultConnectWait;
  Topics topics;
  std::string client_id;  // stable across runs: the session's name
  std::string company_slug;
  std::string hub_id;
};

// The status payloads, JSON: {"status":"online","company_slug":..,
// "hub_id":..,"version":..,"published_at":..,"heartbeat_s":..} and
// {"status":"offline","company_slug":..,"hub_id":..} with "published_at"
// when published_at is given (the will has none: the broker sends it when
// it finds the hub gone). published_at is UTC with milliseconds.
std::string PresencePayload(const Options& o, bool online,
                            std::optional<std::chrono::system_clock::time_point> published_at);

// The name of a DISCONNECT reason code the broker sent ("Session taken
// over", "Server shutting down"), and whether it means that another
// client took this hub's session.
std::string DisconnectReason(int reason);
inline bool SessionTakenOver(int reason) { return reason == 0x8E; }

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

  // The orderly end on a shutdown signal, as the HTTP server drains: no
  // command starts from now on, the print jobs that wait are dropped (the
  // durable inbox keeps them for the next start), and those running finish
  // within grace, their answers published, or are logged "Job cut short";
  // then Stop.
  void Drain(std::chrono::milliseconds grace);

  Status GetStatus() const;

  struct Core;  // shared with the workers

 private:
  explicit Connection(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace broker

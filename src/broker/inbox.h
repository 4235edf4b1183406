// Commands that arrive through the broker, apart from the connection: the
// same path as HTTP's (dispatch.h) with MQTT 5's request/response around
// it.
//
// A message on "<base>/commands/<command>" carries exactly the body of the
// HTTP request for that command; its user property "authorization" carries
// "Bearer <hub token>" and is checked as the HTTP header is. The answer is
// the HTTP answer's body (the envelope, or "invalid token"), published to
// the message's response topic with its correlation data. Everything here
// runs on the caller's thread and may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "broker/deadline.h"
#include "config/config.h"
#include "dispatch/dispatch.h"
#include "hub/hub.h"

namespace broker {

using Clock = std::chrono::steady_clock;

// One message as received.
struct Message {
  std::string command;  // from the topic
  std::string payload;
  std::optional<std::string> authorization;  // the user property; nullopt: none
  std::string response_topic;                // empty: the sender wants no answer
  std::string correlation;
  // From the message expiry interval, counted from receipt; nullopt: none.
  std::optional<Clock::time_point> expires;
  // The service's own deadline, the user properties as sent (deadline.h);
  // nullopt: not given. Checked by the hub whatever the broker delivers.
  std::optional<std::string> expires_at;
  std::optional<std::string> deadline_ms;
  // Its token was checked already (a printing command, on arrival, before
  // the durable inbox kept it, inbox_file.h): Take uses this answer instead
  // of checking again. nullopt: not yet checked.
  std::optional<bool> token_ok;
};

// What to publish to the response topic.
struct Reply {
  std::string topic;
  std::string correlation;
  int status = 200;  // the HTTP status the same request gets; user property "status"
  std::string content_type;
  std::string body;
};

// The refusal of a printing command without a job key (dispatch::Call's
// may_repeat): the broker may deliver a message twice, and only the key
// makes the second one print nothing.
using dispatch::kJobKeyRequired;

// How a message ended: it ran (or was refused), its expiry or deadline
// passed, or it was dropped unrun (its owner shuts down: a kept message
// then waits in the durable inbox for the next start).
enum class Ended { kAnswered, kExpired, kDropped };

// Called once with what to publish, on the thread that ends the message
// (the network thread for a refusal or a loop command, else the job's
// worker): the reply, or nullopt when nothing is to be published (no
// response topic, or the job was dropped: "Job dropped", and for a message
// past its expiry also WARN "Broker message expired" with cmd); and how it
// ended.
using Done = std::function<void(std::optional<Reply>, Ended)>;

// The error a command past its deadline is answered with.
std::string ExpiredText(WallClock::time_point deadline);

// The clocks Take reads: steady for the message expiry, the system's for
// the service's deadline.
struct Clocks {
  std::function<Clock::time_point()> now = Clock::now;
  std::function<WallClock::time_point()> wall = WallClock::now;
};

// The path of one message: the token (refused with "invalid token", logged
// as HTTP's is, with remote "broker"; or m.token_ok); the deadline (expires_at or
// deadline_ms; one that cannot be read is refused with an envelope naming
// it, logged ERROR "Command refused"); then dispatch::Submit as a call that
// may repeat, so that a printing command needs a job key. A message whose
// expiry has passed (by now) when its turn comes is not run. Nor is one
// past its deadline (by wall), on arrival or when its turn comes: logged
// WARN "Broker command past its deadline" with cmd and deadline, and
// answered with the envelope of a failed command carrying ExpiredText.
// owner and draining go to the call (dispatch::Call).
void Take(hub::Hub& hub, const config::Store& store, dispatch::LogThrottle& auth_failures,
          Message m, Done done, Clocks clocks = {}, const void* owner = nullptr,
          const std::atomic<bool>* draining = nullptr);

}  // namespace broker

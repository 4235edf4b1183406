// Commands that arrive through the broker, apart from the connection: the
// same request path as HTTP (server/request.h) with MQTT 5's
// request/response around it.
//
// A message on "<base>/commands/<command>" carries exactly the body of the
// HTTP request for that command; its user property "authorization" carries
// "Bearer <hub token>" and is checked as the HTTP header is. The answer is
// the HTTP answer's body (the envelope, or "invalid token"), published to
// the message's response topic with its correlation data. Everything here
// runs on the caller's thread and may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "config/config.h"
#include "hub/hub.h"
#include "server/request.h"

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
  // Its token was checked already (a printing command, on arrival, before
  // the durable inbox kept it): Admit takes this answer instead of checking
  // it again. nullopt: not yet checked.
  std::optional<bool> token_ok;
  std::uint64_t inbox_id = 0;  // its line in the durable inbox (inbox_file.h); 0: none
};

// What to publish to the response topic.
struct Reply {
  std::string topic;
  std::string correlation;
  int status = 200;  // the HTTP status the same request gets; user property "status"
  std::string content_type;
  std::string body;
};

// The text refusing a printing command without a job key: the broker may
// deliver a message twice, and only the key makes the second one print
// nothing.
inline constexpr const char* kJobKeyRequired =
    "missing required parameter: job_key (commands that print need a job key over the broker, "
    "since the broker may deliver a message twice)";

// True for the commands that print (print, escpos).
bool Prints(const std::string& command);

// A message admitted to run: its input read, waiting for its turn.
struct Admitted {
  Message message;
  server::CommandInput input;
};

// The first step, before the message waits for its printer: the token
// (refused with "invalid token", logged as Admit logs it, with remote
// "broker"; or token_ok when it was checked already), then the body, then the job key of a printing
// command (refused with an envelope carrying kJobKeyRequired, logged ERROR "Command refused" with
// cmd and error; the hub does not count it). A refusal is a Reply, to be published when the message
// has a response topic.
std::variant<Reply, Admitted> Admit(const config::Store& store, Message m,
                                    server::LogThrottle& auth_failures);

// Runs an admitted message through Hub::Process, as HTTP runs a request:
// its reply, or nullopt when nothing is to be published (no response
// topic) or when the message expired before its turn came (logged WARN
// "Broker message expired" with cmd; it is not run).
std::optional<Reply> Run(hub::Hub& hub, Admitted a, Clock::time_point now);

}  // namespace broker

// The path of one request, apart from its connection: the route, the
// admission of its head (route, framing, token, declared length), the read
// of its body, the run of its command and the envelope of the answer. A
// session (session.h) runs these steps for every request it reads; so does
// Server::ServeHTTP for a request given whole.
//
// Nothing here needs a Server: connections run these steps after the
// Server object may be gone. Every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "hub/hub.h"

namespace server {

// Header fields beyond those every answer has, name and value.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A plain HTTP response, as the endpoint answers it. A 204 is written
// without Content-Type and Content-Length.
struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string allow;  // the Allow header of a 405; empty: none
  Headers headers;    // written after the others, in order
};

// Canned refusals and router answers: text and a line feed, as
// "text/plain; charset=utf-8".
Response TextResponse(int status, std::string_view text);

// Where a request goes by its method and target: POST "/commands/" and one
// non-empty path segment, percent-decoded, is a command (a query is
// ignored); OPTIONS on that path is kPreflight (a browser asking whether it
// may send one); the same path with another method is kMethodNotAllowed;
// GET "/openapi.json" is kDocument (another method there kMethodNotAllowed); any other path, or a
// segment that does not decode, kNotFound.
struct Route {
  enum Kind { kCommand, kNotFound, kMethodNotAllowed, kPreflight, kDocument } kind;
  std::string command;  // for kCommand: the decoded path segment
};
Route Match(std::string_view method, std::string_view target);

// True when authorization is the scheme "Bearer" (in any letter case),
// white space, and the current hub token, byte for byte (compared in
// constant time), and the token is not empty. The token is read from store
// on every call, so a new token applies at once.
bool CheckToken(const config::Store& store, std::string_view authorization);

// v without the spaces and tabs around it (HTTP's optional white space).
std::string_view TrimOWS(std::string_view v);

// Keeps a repeated log line to one every interval (5 seconds unless told):
// Note counts one event and says whether a line is due for it.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(Clock::duration interval = std::chrono::seconds(5)) : interval_(interval) {}
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  // A line is due for the first event and for the first one a whole
  // interval after the last line; it then answers how many events since
  // that line went unwritten. nullopt: the event is only counted. Events
  // after the last line are told only with the next line. Thread-safe.
  std::optional<std::uint64_t> Note(Clock::time_point now);

 private:
  std::mutex mu_;
  const Clock::duration interval_;
  bool written_ = false;
  Clock::time_point last_{};
  std::uint64_t unwritten_ = 0;
};

// Commands run on process-wide worker pools shared by every Server and the
// broker connection, in the lane their command registered (hub::Lane). The
// main pool runs up to kCommandWorkers commands at once: a print may wait
// minutes on a printer, and a till rarely has more than a handful of jobs
// at once, so 64 leaves room for dozens of stuck prints while bounding the
// threads a flood can cost. Past the bound, commands wait in the order they
// came. Commands of the quick lane (they only read the hub's memory and the
// settings file) run on a small pool of their own, so they still answer
// while every main worker waits on a printer; so does a loop command whose
// body is too large to decode where it arrived. A loop command runs on the
// thread it arrived on (the server's event loop, the broker's network
// thread).
inline constexpr int kCommandWorkers = 64;
inline constexpr int kQuickWorkers = 4;
// The largest body a loop command is run with where it arrived.
inline constexpr std::size_t kLoopBodyBytes = 64 * 1024;

class Executor;
// The pool that runs a command of lane with a body of body_bytes; nullptr:
// it runs at once where it arrived.
Executor* WorkersFor(hub::Lane lane, std::size_t body_bytes);

// What the request path needs of a request's head.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  std::string_view authorization;  // the first Authorization value; empty: none
  // Transfer-Encoding absent, or exactly "chunked". Any other coding leaves
  // the body's length unknown: 400.
  bool framing_ok = true;
  std::optional<std::uint64_t> content_length;
  std::string_view remote;  // "ip:port" of the peer
  // The Origin header of a browser's request; nullopt: none (not a browser).
  std::optional<std::string_view> origin;
  // A preflight's Access-Control-Request-Private-Network was "true": a
  // public page asks to call this local address.
  bool private_network = false;
};

// True when origin is one of the allowed origins (config::Store::
// GetAllowedOrigins), compared without regard to letter case and to a
// trailing "/" in the setting.
bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin);

// The first step of every request, on the head alone: either the command to
// run, or the answer that ends the request (404, 405, 400 for a framing it
// cannot read, 401 with "WWW-Authenticate: Bearer", 413 for a declared
// length past max_body, the API document for kDocument, without a token).
// Browsers (a request with an Origin header) are served only for the
// allowed origins: a preflight from one is answered 204 with the CORS
// fields (and Access-Control-Allow-Private-Network when asked), every other
// answer to it carries Access-Control-Allow-Origin and "Vary: Origin"; a
// preflight from any other origin is 403, as is any other request from
// one, before the token is looked at: a page on another site must not drive
// the till through a visitor's browser. Such a refusal is logged WARN
// "Origin refused" with origin and remote, at most every 5 seconds. An admitted
// request is logged INFO "HTTP request" with method, command and remote. A
// 401 is logged WARN "Authentication failed" with remote and suppressed
// (the failures since the last such line that were not logged), as often as
// auth_failures lets it; the Authorization value is never logged. Nothing
// else is logged here.
struct Admission {
  std::optional<std::string> command;  // set: read the body and run it
  Response refusal;                    // otherwise: answer this
  Headers answer_headers;              // for the command's answer (CORS)
};
Admission Admit(const config::Store& store, const RequestHead& head, std::size_t max_body,
                LogThrottle& auth_failures);

// Admit's token step alone, for callers without an HTTP head (the fleet
// connection): CheckToken, and on a refusal the same throttled WARN
// "Authentication failed" with remote (whatever names the caller) and
// suppressed.
bool AdmitToken(const config::Store& store, std::string_view authorization, std::string_view remote,
                LogThrottle& auth_failures);

// The command step in two halves, as connections run it: the body read
// (params and payload taken out of it; a body that is not a JSON object
// gives none), then the command run by hub::Hub::Process and its envelope
// {"error":..,"input":{..},"output":..} written. The payload is released
// before the envelope is made, so a large body is held about twice at
// most: once as sent, once as its payload or its echo.
struct CommandInput {
  hub::Params params;
  std::string payload;
  // Set when the body is not valid JSON (and not empty): "the request body
  // is not valid JSON: line L, column C: WHAT"; or when it is an object
  // with keys beside "params" and "payload": "parameters go inside
  // \"params\"". Handed to Hub::Process, which adds it to a
  // missing-parameter answer.
  std::optional<base::Error> body_fault;
};
CommandInput ReadCommandInput(const std::string& body);
Response RunCommand(hub::Hub& hub, const std::string& command, CommandInput input,
                    const std::string& body);
// The envelope of an outcome as RunCommand writes it, for a command refused
// before it reached the hub; body is echoed as "raw_input".
Response Envelope(const std::string& command, hub::Params params, const hub::Outcome& out,
                  const std::string& body);
// Both halves at once.
Response HandleCommand(hub::Hub& hub, const std::string& command, const std::string& body);

// The API's OpenAPI document (docs/openapi.yaml) as JSON, built in.
std::string_view OpenApiJson();

}  // namespace server

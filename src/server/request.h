// The HTTP half of a request's path, apart from its connection: the route
// and the admission of its head (route, framing, token, declared length).
// A session (session.h) runs it for every request it reads, then hands the
// command to dispatch (dispatch.h); so does Server::ServeHTTP for a request
// given whole.
//
// Nothing here needs a Server: connections run these steps after the
// Server object may be gone. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "dispatch/dispatch.h"
#include "hub/hub.h"

namespace server {

// The pieces of the request path that every caller shares live in
// dispatch (dispatch.h); the server names them as its own.
using dispatch::AdmitToken;
using dispatch::CheckToken;
using dispatch::CommandInput;
using dispatch::Envelope;
using dispatch::Headers;
using dispatch::kCommandWorkers;
using dispatch::LogThrottle;
using dispatch::ReadCommandInput;
using dispatch::Response;
using dispatch::TextResponse;
using dispatch::TrimOWS;

// Where a request goes by its method and target: POST "/commands/" and one
// non-empty path segment, percent-decoded, is a command (a query is
// ignored); OPTIONS on that path is kPreflight (a browser asking whether it
// may send one); the same path with another method is kMethodNotAllowed;
// GET "/openapi.json" is kDocument (another method there kMethodNotAllowed);
// any other path, or a segment that does not decode, kNotFound.
struct Route {
  enum Kind { kCommand, kNotFound, kMethodNotAllowed, kPreflight, kDocument } kind;
  std::string command;  // for kCommand: the decoded path segment
};
Route Match(std::string_view method, std::string_view target);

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

// The API's OpenAPI document (docs/openapi.yaml) as JSON, built in.
std::string_view OpenApiJson();

}  // namespace server

/*
 * Turns a request's method, target and head fields into either a command to run or a finished
 * answer. Admit has Match classify the target, then checks the origin, and only then lets Refusal
 * test route, framing, token and declared length in that order. Status 0 from Refusal is the mark
 * for admitted, on which Admit sets the command. The throttle for refused origins is kept here
 * between calls; the one for failed tokens belongs to the caller.
 */
#include "server/request.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/log.h"
#include "base/strings.h"

namespace server {
namespace log = base::log;

Route Match(std::string_view method, std::string_view target) {
  // Without a "?" find gives npos, and substr then keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/openapi.json") {
    if (method == "GET") return {Route::kDocument, {}};
    return {Route::kMethodNotAllowed, {}};
  }
  constexpr std::string_view kPrefix = "/commands/";
  if (!path.starts_with(kPrefix)) return {Route::kNotFound, {}};
  std::string_view seg = path.substr(kPrefix.size());
  // The slash is looked for before decoding, so "a%2Fb" passes as one segment and becomes the
  // command "a/b".
  if (seg.empty() || seg.find('/') != std::string_view::npos) return {Route::kNotFound, {}};
  if (method == "OPTIONS") return {Route::kPreflight, {}};
  if (method != "POST") return {Route::kMethodNotAllowed, {}};
  auto name = base::PercentDecode(seg);
  if (!name || name->empty()) return {Route::kNotFound, {}};
  return {Route::kCommand, std::move(*name)};
}

bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin) {
  for (std::string_view a : allowed) {
    a = TrimOWS(a);
    if (a.ends_with('/')) a.remove_suffix(1);
    // An entry that is blank or just "/" is empty by now and must not match an empty Origin.
    if (!a.empty() && base::EqualFold(a, origin)) return true;
  }
  return false;
}

namespace {

// The answer to a browser's preflight from an allowed origin.
Response Preflight(const RequestHead& head) {
  Response r{204, {}, {}};
  r.headers = {{"Access-Control-Allow-Origin", std::string(*head.origin)},
               {"Access-Control-Allow-Methods", "POST"},
               {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
               {"Access-Control-Max-Age", "600"}};
  if (head.private_network) r.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  r.headers.emplace_back("Vary", "Origin");
  return r;
}

void LogOriginRefused(const RequestHead& head) {
  // One throttle for the whole process, whichever store or connection the refusal came from.
  static LogThrottle refusals;
  if (auto suppressed = refusals.Note(LogThrottle::Clock::now())) {
    log::Warn("Origin refused", {{"origin", std::string(*head.origin)},
                                 {"remote", std::string(head.remote)},
                                 {"suppressed", static_cast<std::int64_t>(*suppressed)}});
  }
}

// The answer that ends the request, or status 0: admitted.
Response Refusal(const RequestHead& head, const Route& route, const config::Store& store,
                 std::size_t max_body, LogThrottle& auth_failures) {
  // Preflight reads *head.origin unchecked: Admit lets this route through only with an allowed
  // origin.
  if (route.kind == Route::kPreflight) return Preflight(head);
  // The document holds no secret: no token is asked for it.
  if (route.kind == Route::kDocument)
    return Response{200, "application/json", std::string(OpenApiJson())};
  if (route.kind == Route::kNotFound) return TextResponse(404, "404 page not found");
  if (route.kind == Route::kMethodNotAllowed) {
    Response r = TextResponse(405, "Method Not Allowed");
    // A 405 comes from this path or a command path only, so the prefix is enough, with or without
    // a query.
    r.allow = head.target.starts_with("/openapi.json") ? "GET" : "POST";
    return r;
  }
  if (!head.framing_ok) return TextResponse(400, "Bad Request");
  // The token comes before the length, so a caller without one gets 401 even for an oversized
  // body.
  if (!AdmitToken(store, head.authorization, head.remote, auth_failures)) {
    Response r = TextResponse(401, "invalid token");
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
  }
  // A length equal to max_body passes, and so does a missing one.
  if (head.content_length && *head.content_length > max_body)
    return TextResponse(413, "request body too large");
  return Response{0, {}, {}};  // admitted
}

}  // namespace

Admission Admit(const config::Store& store, const RequestHead& head, std::size_t max_body,
                LogThrottle& auth_failures) {
  Admission a;
  Route route = Match(head.method, head.target);
  // Without an Origin, OPTIONS is no preflight but a method the path lacks.
  if (route.kind == Route::kPreflight && !head.origin) route.kind = Route::kMethodNotAllowed;
  const bool allowed = head.origin && OriginAllowed(store.GetAllowedOrigins(), *head.origin);
  // Unknown paths and the document are answered for any origin, but a foreign one gets no CORS
  // fields with them.
  if (head.origin && !allowed && route.kind != Route::kNotFound && route.kind != Route::kDocument) {
    LogOriginRefused(head);
    a.refusal = TextResponse(403, "origin not allowed");
    return a;
  }
  if (allowed) {
    a.answer_headers = {{"Access-Control-Allow-Origin", std::string(*head.origin)},
                        {"Vary", "Origin"}};
  }
  a.refusal = Refusal(head, route, store, max_body, auth_failures);
  if (a.refusal.status == 0) {
    log::Info("HTTP request", {{"method", std::string(head.method)},
                               {"command", route.command},
                               {"remote", std::string(head.remote)}});
    a.command = std::move(route.command);
  } else if (route.kind != Route::kPreflight) {
    // A preflight's answer already has these fields; adding them there would send them twice.
    a.refusal.headers.insert(a.refusal.headers.end(), a.answer_headers.begin(),
                             a.answer_headers.end());
  }
  return a;
}

}  // namespace server

#include "server/request.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "server/executor.h"

namespace server {
using base::json::Object;
using base::json::Value;
namespace log = base::log;

namespace {

// Compares without an early exit, so the time taken does not tell how much
// of a guessed token was right.
// a and b equal but for the letter case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

Response TextResponse(int status, std::string_view text) {
  return Response{status, "text/plain; charset=utf-8", std::string(text) + "\n"};
}

Route Match(std::string_view method, std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/openapi.json") {
    if (method == "GET") return {Route::kDocument, {}};
    return {Route::kMethodNotAllowed, {}};
  }
  constexpr std::string_view kPrefix = "/commands/";
  if (!path.starts_with(kPrefix)) return {Route::kNotFound, {}};
  std::string_view seg = path.substr(kPrefix.size());
  if (seg.empty() || seg.find('/') != std::string_view::npos) return {Route::kNotFound, {}};
  if (method == "OPTIONS") return {Route::kPreflight, {}};
  if (method != "POST") return {Route::kMethodNotAllowed, {}};
  auto name = base::PercentDecode(seg);
  if (!name || name->empty()) return {Route::kNotFound, {}};
  return {Route::kCommand, std::move(*name)};
}

std::string_view TrimOWS(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool CheckToken(const config::Store& store, std::string_view authorization) {
  std::string token = store.GetHubToken();
  if (token.empty()) return false;
  std::string_view v = TrimOWS(authorization);
  constexpr std::string_view kScheme = "bearer";
  if (v.size() <= kScheme.size() || !EqualFold(v.substr(0, kScheme.size()), kScheme) ||
      (v[kScheme.size()] != ' ' && v[kScheme.size()] != '\t'))
    return false;
  return ConstantTimeEqual(TrimOWS(v.substr(kScheme.size())), token);
}

bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin) {
  for (std::string_view a : allowed) {
    a = TrimOWS(a);
    if (a.ends_with('/')) a.remove_suffix(1);
    if (!a.empty() && EqualFold(a, origin)) return true;
  }
  return false;
}

std::optional<std::uint64_t> LogThrottle::Note(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (written_ && now - last_ < interval_) {
    ++unwritten_;
    return std::nullopt;
  }
  written_ = true;
  last_ = now;
  return std::exchange(unwritten_, 0);
}

bool AdmitToken(const config::Store& store, std::string_view authorization, std::string_view remote,
                LogThrottle& auth_failures) {
  if (CheckToken(store, authorization)) return true;
  if (auto suppressed = auth_failures.Note(LogThrottle::Clock::now())) {
    log::Warn("Authentication failed", {{"remote", std::string(remote)},
                                        {"suppressed", static_cast<std::int64_t>(*suppressed)}});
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
  if (route.kind == Route::kPreflight) return Preflight(head);
  // The document holds no secret: no token is asked for it.
  if (route.kind == Route::kDocument)
    return Response{200, "application/json", std::string(OpenApiJson())};
  if (route.kind == Route::kNotFound) return TextResponse(404, "404 page not found");
  if (route.kind == Route::kMethodNotAllowed) {
    Response r = TextResponse(405, "Method Not Allowed");
    r.allow = head.target.starts_with("/openapi.json") ? "GET" : "POST";
    return r;
  }
  if (!head.framing_ok) return TextResponse(400, "Bad Request");
  if (!AdmitToken(store, head.authorization, head.remote, auth_failures)) {
    Response r = TextResponse(401, "invalid token");
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
  }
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
    a.refusal.headers.insert(a.refusal.headers.end(), a.answer_headers.begin(),
                             a.answer_headers.end());
  }
  return a;
}

CommandInput ReadCommandInput(const std::string& body) {
  CommandInput in;
  auto doc = base::json::Parse(body);
  if (!doc && body.find_first_not_of(" \t\r\n") != std::string::npos) {
    const base::Error& e = doc.error();
    in.body_fault =
        base::Error::Wrap("the request body is not valid JSON", e.cause() ? *e.cause() : e);
  }
  if (!doc || !doc->is_object()) return in;
  Object& o = doc->as_object();
  // A parameter sent beside "params" ({"name":"till","payload":..}) is not
  // read: a missing-parameter answer then says where it belongs.
  for (const auto& [key, value] : o) {
    if (key != "params" && key != "payload") {
      in.body_fault = base::Error("parameters go inside \"params\"");
      break;
    }
  }
  if (auto it = o.find("params"); it != o.end() && it->second.is_object())
    in.params = std::move(it->second.as_object());
  if (auto it = o.find("payload"); it != o.end() && it->second.is_string())
    in.payload = std::move(it->second.as_string());
  return in;
}

Response RunCommand(hub::Hub& hub, const std::string& command, CommandInput input,
                    const std::string& body) {
  hub::Outcome out = hub.Process(command, input.params, input.payload, input.body_fault);
  std::string().swap(input.payload);  // before the echo of the body is made
  return Envelope(command, std::move(input.params), out, body);
}

Response Envelope(const std::string& command, hub::Params params, const hub::Outcome& out,
                  const std::string& body) {
  // {"error":..,"input":{"command":..,"params":..,"raw_input":..},"job":..,"output":..}
  // written piece by piece, keys in their sorted order, so that the body is
  // echoed straight from where it lies rather than from a copy.
  Response r{200, "application/json", {}};
  std::string& s = r.body;
  s.reserve(body.size() + body.size() / 8 + 256);
  s += '{';
  if (out.error) {
    s += "\"code\":";
    base::json::EncodeStringTo(s, hub::ErrorCode(*out.error));
    s += ",\"error\":";
    base::json::EncodeStringTo(s, out.error->text());
    s += ',';
  }
  s += "\"input\":{\"command\":";
  base::json::EncodeStringTo(s, command);
  s += ",\"params\":";
  base::json::EncodeTo(s, Value(std::move(params)));
  s += ",\"raw_input\":";
  base::json::EncodeStringTo(s, body);
  s += '}';
  if (out.job) {
    s += ",\"job\":";
    base::json::EncodeTo(s, *out.job);
  }
  s += ",\"output\":";
  if (out.result) {
    base::json::EncodeTo(s, *out.result);
  } else {
    base::json::EncodeTo(s, out.error ? Value(out.error->text()) : Value());
  }
  s += "}\n";
  return r;
}

Response HandleCommand(hub::Hub& hub, const std::string& command, const std::string& body) {
  return RunCommand(hub, command, ReadCommandInput(body), body);
}

Executor* WorkersFor(hub::Lane lane, std::size_t body_bytes) {
  // Process-wide: a long command of a server the window has since replaced
  // still counts against the same bound.
  static Executor main(kCommandWorkers);
  static Executor quick(kQuickWorkers);
  if (lane == hub::Lane::kLoop && body_bytes <= kLoopBodyBytes) return nullptr;
  return lane == hub::Lane::kMain ? &main : &quick;
}

}  // namespace server

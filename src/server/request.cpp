#include "server/request.h"

#include <algorithm>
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

// The body as "raw_input" echoes it: as sent, unless it may hold a
// password (its parameters have one, or the word appears anywhere, as in
// a "params" member that a later one replaced): then the body as parsed,
// written afresh with the password of its parameters masked. A body that
// is not a JSON object is echoed as sent: it gave the command no
// parameters at all.
// nullopt: as sent (no copy of a large body is made).
std::optional<std::string> MaskedBody(const hub::Params& params, const std::string& body) {
  if (!params.contains("password") && body.find("password") == std::string::npos)
    return std::nullopt;
  auto doc = base::json::Parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  Object& o = doc->as_object();
  if (auto it = o.find("params"); it != o.end() && it->second.is_object()) {
    hub::MaskPassword(it->second.as_object());
  }
  return base::json::Encode(*doc);
}

}  // namespace

Response TextResponse(int status, std::string_view text) {
  return Response{status, "text/plain; charset=utf-8", std::string(text) + "\n"};
}

Route Match(std::string_view method, std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view kPrefix = "/commands/";
  if (!path.starts_with(kPrefix)) return {Route::kNotFound, {}};
  std::string_view seg = path.substr(kPrefix.size());
  if (seg.empty() || seg.find('/') != std::string_view::npos) return {Route::kNotFound, {}};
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
  return ConstantTimeEqual(TrimOWS(authorization), "Bearer " + token);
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

Admission Admit(const config::Store& store, const RequestHead& head, std::size_t max_body,
                LogThrottle& auth_failures) {
  Admission a;
  Route route = Match(head.method, head.target);
  if (route.kind == Route::kNotFound) {
    a.refusal = TextResponse(404, "404 page not found");
    return a;
  }
  if (route.kind == Route::kMethodNotAllowed) {
    a.refusal = TextResponse(405, "Method Not Allowed");
    a.refusal.allow = "POST";
    return a;
  }
  if (!head.framing_ok) {
    a.refusal = TextResponse(400, "Bad Request");
    return a;
  }
  if (!AdmitToken(store, head.authorization, head.remote, auth_failures)) {
    a.refusal = TextResponse(401, "invalid token");
    return a;
  }
  if (head.content_length && *head.content_length > max_body) {
    a.refusal = TextResponse(413, "request body too large");
    return a;
  }
  log::Info("HTTP request", {{"method", std::string(head.method)},
                             {"command", route.command},
                             {"remote", std::string(head.remote)}});
  a.command = std::move(route.command);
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
    s += "\"error\":";
    base::json::EncodeStringTo(s, out.error->text());
    s += ',';
  }
  s += "\"input\":{\"command\":";
  base::json::EncodeStringTo(s, command);
  // Never echoed: the password, in "params" as in "raw_input".
  std::optional<std::string> masked_body = MaskedBody(params, body);
  hub::MaskPassword(params);
  s += ",\"params\":";
  base::json::EncodeTo(s, Value(std::move(params)));
  s += ",\"raw_input\":";
  base::json::EncodeStringTo(s, masked_body ? *masked_body : body);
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

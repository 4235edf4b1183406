#include "server/request.h"

#include <utility>

#include "base/log.h"
#include "base/strings.h"

namespace server {
namespace log = base::log;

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

}  // namespace server

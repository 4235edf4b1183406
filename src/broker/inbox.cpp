#include "broker/inbox.h"

#include "base/log.h"

namespace broker {
namespace log = base::log;

namespace {

Reply ReplyTo(const Message& m, server::Response r) {
  return Reply{m.response_topic, m.correlation, r.status, std::move(r.content_type),
               std::move(r.body)};
}

}  // namespace

bool Prints(const std::string& command) { return command == "print" || command == "escpos"; }

std::variant<Reply, Admitted> Admit(const config::Store& store, Message m,
                                    server::LogThrottle& auth_failures) {
  const bool token_ok =
      m.token_ok ? *m.token_ok
                 : server::AdmitToken(store, m.authorization.value_or(""), "broker", auth_failures);
  if (!token_ok) {
    return ReplyTo(m, server::TextResponse(401, "invalid token"));
  }
  server::CommandInput input = server::ReadCommandInput(m.payload);
  if (Prints(m.command)) {
    auto key = input.params.find("job_key");
    if (key == input.params.end() || !key->second.is_string() || key->second.as_string().empty()) {
      log::Error("Command refused", {{"cmd", m.command}, {"error", kJobKeyRequired}});
      server::Response r = server::Envelope(m.command, std::move(input.params),
                                            hub::Outcome::Fail(kJobKeyRequired), m.payload);
      return ReplyTo(m, std::move(r));
    }
  }
  return Admitted{std::move(m), std::move(input)};
}

std::optional<Reply> Run(hub::Hub& hub, Admitted a, Clock::time_point now) {
  Message& m = a.message;
  if (m.expires && now >= *m.expires) {
    log::Warn("Broker message expired", {{"cmd", m.command}});
    return std::nullopt;
  }
  server::Response r = server::RunCommand(hub, m.command, std::move(a.input), m.payload);
  if (m.response_topic.empty()) return std::nullopt;
  return ReplyTo(m, std::move(r));
}

}  // namespace broker

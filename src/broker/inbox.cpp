#include "broker/inbox.h"

#include "base/log.h"

namespace broker {
namespace log = base::log;

namespace {

Reply ReplyTo(const Message& m, server::Response r) {
  return Reply{m.response_topic, m.correlation, r.status, std::move(r.content_type),
               std::move(r.body)};
}

// A refusal in the envelope HTTP gives a failed command, uncounted.
Reply Refuse(const Message& m, hub::Params params, const std::string& error) {
  return ReplyTo(m, server::Envelope(m.command, std::move(params), hub::Outcome::Fail(error),
                                     m.payload));
}

}  // namespace

std::string ExpiredText(WallClock::time_point deadline) {
  return "command expired: its deadline " + FormatUTC(deadline) + " passed before it could run";
}

bool Prints(const std::string& command) { return command == "print" || command == "escpos"; }

std::variant<Reply, Admitted> Admit(const config::Store& store, Message m,
                                    server::LogThrottle& auth_failures) {
  if (!server::AdmitToken(store, m.authorization.value_or(""), "broker", auth_failures)) {
    return ReplyTo(m, server::TextResponse(401, "invalid token"));
  }
  server::CommandInput input = server::ReadCommandInput(m.payload);
  if (Prints(m.command)) {
    auto key = input.params.find("job_key");
    if (key == input.params.end() || !key->second.is_string() || key->second.as_string().empty()) {
      log::Error("Command refused", {{"cmd", m.command}, {"error", kJobKeyRequired}});
      return Refuse(m, std::move(input.params), kJobKeyRequired);
    }
  }
  auto deadline = ReadDeadline(m.expires_at, m.deadline_ms);
  if (!deadline) {
    log::Error("Command refused", {{"cmd", m.command}, {"error", deadline.error()}});
    return Refuse(m, std::move(input.params), deadline.error().text());
  }
  return Admitted{std::move(m), std::move(input), *deadline};
}

std::optional<Reply> Run(hub::Hub& hub, Admitted a, Clock::time_point now,
                         WallClock::time_point wall) {
  Message& m = a.message;
  if (m.expires && now >= *m.expires) {
    log::Warn("Broker message expired", {{"cmd", m.command}});
    return std::nullopt;
  }
  if (a.deadline && wall >= *a.deadline) {
    log::Warn("Broker command past its deadline",
              {{"cmd", m.command}, {"deadline", FormatUTC(*a.deadline)}});
    if (m.response_topic.empty()) return std::nullopt;
    return Refuse(m, std::move(a.input.params), ExpiredText(*a.deadline));
  }
  server::Response r = server::RunCommand(hub, m.command, std::move(a.input), m.payload);
  if (m.response_topic.empty()) return std::nullopt;
  return ReplyTo(m, std::move(r));
}

}  // namespace broker

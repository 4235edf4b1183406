#include "broker/inbox.h"

#include <memory>
#include <utility>

#include "base/log.h"

namespace broker {
namespace log = base::log;

namespace {

Reply ReplyTo(const Message& m, dispatch::Response r) {
  return Reply{m.response_topic, m.correlation, r.status, std::move(r.content_type),
               std::move(r.body)};
}

// A refusal or an expired command: the envelope of a failed command, not
// counted by the hub. The body is echoed only when given (a refusal on
// arrival; a job dropped later has let go of it).
Reply Fail(const Message& m, hub::Params params, base::Error error, const std::string& body) {
  return ReplyTo(m, dispatch::Envelope(m.command, std::move(params),
                                       hub::Outcome::Fail(std::move(error)), body));
}

// The message past its deadline: logged, and answered when it has a
// response topic.
std::optional<Reply> PastDeadline(const Message& m, WallClock::time_point deadline,
                                  hub::Params params, const std::string& body) {
  log::Warn("Broker command past its deadline",
            {{"cmd", m.command}, {"deadline", FormatUTC(deadline)}});
  if (m.response_topic.empty()) return std::nullopt;
  return Fail(m, std::move(params), base::Error(ExpiredText(deadline), base::ErrorKind::kTimedOut),
              body);
}

// The message as dispatch's caller: answers go to done.
class Asker : public dispatch::Caller {
 public:
  Asker(Message m, std::optional<WallClock::time_point> deadline, Done done, Clocks clocks)
      : m_(std::move(m)), deadline_(deadline), done_(std::move(done)), clocks_(std::move(clocks)) {}

  std::optional<std::string> Gone() override {
    if (deadline_ && clocks_.wall() >= *deadline_) {
      why_ = kPastDeadline;
      return "its deadline passed";
    }
    if (!m_.expires || clocks_.now() < *m_.expires) return std::nullopt;
    why_ = kExpired;
    return "the message expired";
  }
  void Answer(dispatch::Answer a) override {
    if (m_.response_topic.empty()) return done_(std::nullopt, Ended::kAnswered);
    done_(ReplyTo(m_, std::move(a.envelope)), Ended::kAnswered);
  }
  void Dropped(std::string_view) override {
    if (why_ == kPastDeadline) return done_(PastDeadline(m_, *deadline_, {}, ""), Ended::kExpired);
    if (why_ == kExpired) log::Warn("Broker message expired", {{"cmd", m_.command}});
    done_(std::nullopt, why_ == kRun ? Ended::kDropped : Ended::kExpired);
  }

 private:
  const Message m_;  // its payload moved to the call
  const std::optional<WallClock::time_point> deadline_;
  const Done done_;
  const Clocks clocks_;
  enum { kRun, kExpired, kPastDeadline } why_ = kRun;
};

}  // namespace

std::string ExpiredText(WallClock::time_point deadline) {
  return "command expired: its deadline " + FormatUTC(deadline) + " passed before it could run";
}

void Take(hub::Hub& hub, const config::Store& store, dispatch::LogThrottle& auth_failures,
          Message m, Done done, Clocks clocks, const void* owner,
          const std::atomic<bool>* draining) {
  const bool token_ok = m.token_ok ? *m.token_ok
                                   : dispatch::AdmitToken(store, m.authorization.value_or(""),
                                                          "broker", auth_failures);
  if (!token_ok) {
    return done(ReplyTo(m, dispatch::TextResponse(401, "invalid token")), Ended::kAnswered);
  }
  // Checked here too, not only when the turn comes: a command run where it
  // arrives is not asked again.
  auto deadline = ReadDeadline(m.expires_at, m.deadline_ms);
  if (!deadline || (*deadline && clocks.wall() >= **deadline)) {
    hub::Params params = dispatch::ReadCommandInput(m.payload).params;
    if (deadline) {
      return done(PastDeadline(m, **deadline, std::move(params), m.payload), Ended::kExpired);
    }
    log::Error("Command refused", {{"cmd", m.command}, {"error", deadline.error()}});
    if (m.response_topic.empty()) return done(std::nullopt, Ended::kAnswered);
    return done(Fail(m, std::move(params),
                     base::Error(deadline.error().text(), base::ErrorKind::kInvalidParameter),
                     m.payload),
                Ended::kAnswered);
  }
  dispatch::Call call;
  call.command = m.command;
  call.body = std::exchange(m.payload, {});
  call.may_repeat = true;
  call.owner = owner;
  call.draining = draining;
  dispatch::Submit(hub, std::move(call),
                   std::make_shared<Asker>(std::move(m), *deadline, std::move(done),
                                           std::move(clocks)));
}

}  // namespace broker

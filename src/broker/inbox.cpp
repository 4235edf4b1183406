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

// The message as dispatch's caller: answers go to done.
class Asker : public dispatch::Caller {
 public:
  Asker(Message m, Done done, std::function<Clock::time_point()> now)
      : m_(std::move(m)), done_(std::move(done)), now_(std::move(now)) {}

  std::optional<std::string> Gone() override {
    if (!m_.expires || now_() < *m_.expires) return std::nullopt;
    expired_ = true;
    return "the message expired";
  }
  void Answer(dispatch::Answer a) override {
    if (m_.response_topic.empty()) return done_(std::nullopt);
    done_(ReplyTo(m_, std::move(a.envelope)));
  }
  void Dropped(std::string_view) override {
    if (expired_) log::Warn("Broker message expired", {{"cmd", m_.command}});
    done_(std::nullopt);
  }

 private:
  const Message m_;  // its payload moved to the call
  const Done done_;
  const std::function<Clock::time_point()> now_;
  bool expired_ = false;
};

}  // namespace

void Take(hub::Hub& hub, const config::Store& store, dispatch::LogThrottle& auth_failures,
          Message m, Done done, std::function<Clock::time_point()> now) {
  if (!dispatch::AdmitToken(store, m.authorization.value_or(""), "broker", auth_failures)) {
    return done(ReplyTo(m, dispatch::TextResponse(401, "invalid token")));
  }
  dispatch::Call call;
  call.command = m.command;
  call.body = std::exchange(m.payload, {});
  call.may_repeat = true;
  dispatch::Submit(hub, std::move(call),
                   std::make_shared<Asker>(std::move(m), std::move(done), std::move(now)));
}

}  // namespace broker

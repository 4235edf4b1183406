/*
 * Drives libmosquitto's callback interface as blocking calls. Connect, Subscribe and a waiting
 * Publish send a request, then sit in WaitFor until a callback has stored the broker's answer in
 * the shared State; incoming messages are queued there for Next and TakeAll, or go to a handler.
 * WaitFor hides the two loop modes: it sleeps on the condition variable while the library's thread
 * runs the callbacks, or runs the network loop itself on the calling thread.
 */
#include "support/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <memory>

#include "broker/properties.h"

namespace testsupport {

// Shared by the callbacks and the calling threads, with mu guarding every field below it. An
// answer is stored rather than just signalled, so one that arrives before the caller starts to
// wait is still found.
struct MqttClient::State {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<MqttMessage> messages;
  std::optional<int> connack;
  std::map<int, int> subacks;                       // mid to granted QoS or reason
  std::map<int, int> pubacks;                       // mid to reason
  std::function<void(const MqttMessage&)> handler;  // set: messages go there
};

namespace {

MqttClient::State& StateOf(void* obj) { return *static_cast<MqttClient::State*>(obj); }

}  // namespace

MqttClient::MqttClient(Loop loop) : loop_(loop), state_(std::make_unique<State>()) {
  mosquitto_lib_init();
  // Without a client id the library makes one up, which it allows only with a clean session
  // (true). The state pointer comes back as obj in each callback.
  mosq_ = mosquitto_new(nullptr, true, state_.get());
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_v5_callback_set(mosq_, [](mosquitto*, void* obj, int rc, int,
                                              const mosquitto_property*) {
    State& s = StateOf(obj);
    std::lock_guard lock(s.mu);
    s.connack = rc;
    s.changed.notify_all();
  });
  mosquitto_subscribe_v5_callback_set(mosq_, [](mosquitto*, void* obj, int mid, int count,
                                                const int* granted, const mosquitto_property*) {
    State& s = StateOf(obj);
    std::lock_guard lock(s.mu);
    // An answer without any code is recorded as 0x80, which Subscribe reports as a refusal.
    s.subacks[mid] = count > 0 ? granted[0] : 0x80;
    s.changed.notify_all();
  });
  mosquitto_publish_v5_callback_set(mosq_, [](mosquitto*, void* obj, int mid, int reason,
                                              const mosquitto_property*) {
    State& s = StateOf(obj);
    std::lock_guard lock(s.mu);
    s.pubacks[mid] = reason;
    s.changed.notify_all();
  });
  mosquitto_message_v5_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* msg,
                                              const mosquitto_property* props) {
    MqttMessage m;
    m.topic = msg->topic;
    if (msg->payloadlen > 0)
      m.payload.assign(static_cast<const char*>(msg->payload), msg->payloadlen);
    m.retained = msg->retain;
    broker::MessageProperties p = broker::ReadProperties(props);
    m.correlation = std::move(p.correlation);
    m.response_topic = std::move(p.response_topic);
    // emplace leaves an existing key alone, so the first value of a repeated name wins.
    for (auto& [k, v] : p.user) m.user.emplace(k, v);
    State& s = StateOf(obj);
    std::unique_lock lock(s.mu);
    // The handler is copied and the lock released before the call, so fn can use methods that take
    // mu, even SetHandler. A Publish that waits would still stall here: its PUBACK is read by the
    // very thread fn is running on.
    if (auto fn = s.handler) {
      lock.unlock();
      return fn(m);
    }
    s.messages.push_back(std::move(m));
    s.changed.notify_all();
  });
}

MqttClient::~MqttClient() {
  // The order matters: the disconnect lets the network thread finish, the unforced stop joins it,
  // and only then is the handle freed. state_ is destroyed after this body, so late callbacks
  // still find it.
  mosquitto_disconnect(mosq_);
  if (loop_ == Loop::kOwnThread) mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

base::Status MqttClient::Connect(std::uint16_t port, const std::string& ca, const std::string& user,
                                 const std::string& password) {
  mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  if (int rc = mosquitto_tls_set(mosq_, ca.c_str(), nullptr, nullptr, nullptr, nullptr); rc != 0)
    return base::Fail(std::string("tls: ") + mosquitto_strerror(rc));
  if (int rc = mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 30, nullptr, nullptr); rc != 0)
    return base::Fail(std::string("connect: ") + mosquitto_strerror(rc));
  // The call above only opens the connection; the CONNACK is read by the loop, on this thread or
  // inside WaitFor.
  if (loop_ == Loop::kOwnThread) mosquitto_loop_start(mosq_);
  std::unique_lock lock(state_->mu);
  if (!WaitFor(lock, [this] { return state_->connack.has_value(); }))
    return base::Fail("no CONNACK");
  if (*state_->connack != 0)
    return base::Fail(std::string("refused: ") + mosquitto_reason_string(*state_->connack));
  return base::Ok();
}

base::Status MqttClient::Subscribe(const std::string& filter) {
  int mid = 0;
  if (int rc = mosquitto_subscribe_v5(mosq_, &mid, filter.c_str(), 1, 0, nullptr); rc != 0)
    return base::Fail(std::string("subscribe: ") + mosquitto_strerror(rc));
  std::unique_lock lock(state_->mu);
  if (!WaitFor(lock, [&] { return state_->subacks.count(mid) > 0; }))
    return base::Fail("no SUBACK");
  // Codes 0 to 2 are the granted QoS and anything higher is a refusal, such as 0x87 (135) for not
  // authorized.
  if (state_->subacks[mid] > 2)
    return base::Fail(std::string("refused: ") + mosquitto_reason_string(state_->subacks[mid]));
  return base::Ok();
}

void MqttClient::SetHandler(std::function<void(const MqttMessage&)> fn) {
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(fn);
}

base::Status MqttClient::Publish(const std::string& topic, const Publication& p) {
  return Publish(topic, p, true);
}

base::Status MqttClient::Publish(const std::string& topic, const Publication& p, bool wait) {
  mosquitto_property* props = nullptr;
  if (p.authorization)
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "authorization",
                                       p.authorization->c_str());
  if (!p.response_topic.empty())
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, p.response_topic.c_str());
  if (!p.correlation.empty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, p.correlation.data(),
                                  static_cast<std::uint16_t>(p.correlation.size()));
  if (p.expiry) mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, *p.expiry);
  for (const auto& [k, v] : p.user)
    mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, k.c_str(), v.c_str());
  int mid = 0;
  int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(p.payload.size()),
                                p.payload.data(), 1, p.retain, props);
  // The library does not take over the property list, so it is freed before rc is checked, on
  // success and failure alike.
  mosquitto_property_free_all(&props);
  if (rc != 0) return base::Fail(std::string("publish: ") + mosquitto_strerror(rc));
  if (!wait) return base::Ok();
  std::unique_lock lock(state_->mu);
  if (!WaitFor(lock, [&] { return state_->pubacks.count(mid) > 0; }))
    return base::Fail("no PUBACK");
  // Codes below 0x80 are successes: 0x10, no matching subscribers, passes.
  if (state_->pubacks[mid] >= 0x80)
    return base::Fail(std::string("refused: ") + mosquitto_reason_string(state_->pubacks[mid]));
  return base::Ok();
}

std::optional<MqttMessage> MqttClient::Next(const std::function<bool(const MqttMessage&)>& match,
                                            std::chrono::seconds guard) {
  std::unique_lock lock(state_->mu);
  std::optional<MqttMessage> found;
  // The predicate also does the taking: it moves the first match into found and erases it, leaving
  // the others in order. That makes WaitFor's result redundant. match runs with mu held, so it
  // must not call back into this client.
  WaitFor(
      lock,
      [&] {
        for (auto it = state_->messages.begin(); it != state_->messages.end(); ++it) {
          if (match(*it)) {
            found = std::move(*it);
            state_->messages.erase(it);
            return true;
          }
        }
        return false;
      },
      guard);
  return found;
}

bool MqttClient::WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred,
                         std::chrono::seconds guard) {
  if (loop_ == Loop::kOwnThread) return state_->changed.wait_for(lock, guard, pred);
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!pred()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Cut to whole milliseconds, so a remainder under 1 ms already counts as timed out.
    if (left.count() <= 0) return false;
    // The callbacks take the lock.
    lock.unlock();
    // One pass may bring an unrelated packet or none, hence the loop around it, with the timeout
    // shrinking towards the fixed deadline.
    const int rc = mosquitto_loop(mosq_, static_cast<int>(left.count()), 1);
    lock.lock();
    // A failing pass may still have delivered the awaited answer first, so pred has the last word.
    if (rc != MOSQ_ERR_SUCCESS) return pred();
  }
  return true;
}

std::vector<MqttMessage> MqttClient::TakeAll() {
  std::lock_guard lock(state_->mu);
  std::vector<MqttMessage> out(std::make_move_iterator(state_->messages.begin()),
                               std::make_move_iterator(state_->messages.end()));
  // Moving the messages out leaves emptied elements in the deque, which Next would otherwise still
  // offer to match.
  state_->messages.clear();
  return out;
}

}  // namespace testsupport

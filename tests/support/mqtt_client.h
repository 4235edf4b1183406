// An MQTT 5 client for tests (libmosquitto): the web service's side of the
// fleet connection, or anyone else's. Messages received are kept in order;
// tests wait for them with a guard time that only stops a test that would
// otherwise hang.
//
// The client runs its network loop on a thread of its own, or, made with
// Loop::kCaller, on the thread that waits (Connect, Subscribe, Publish,
// Next), as a blocking HTTP client reads its answer: nothing is received
// between those calls then, and the client must stay on one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

struct mosquitto;

namespace testsupport {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::string correlation;
  std::string response_topic;
  std::map<std::string, std::string> user;  // user properties, first of each name
};

struct Publication {
  std::string payload;
  std::optional<std::string> authorization;  // user property "authorization"
  std::string response_topic;
  std::string correlation;
  std::optional<std::uint32_t> expiry;  // message expiry interval, seconds
  bool retain = false;
  std::vector<std::pair<std::string, std::string>> user;  // further user properties
};

class MqttClient {
 public:
  enum class Loop { kOwnThread, kCaller };
  explicit MqttClient(Loop loop = Loop::kOwnThread);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Connects over TLS (trusting ca) to 127.0.0.1:port and waits for the
  // broker's answer; an error names a refusal.
  base::Status Connect(std::uint16_t port, const std::string& ca, const std::string& user,
                       const std::string& password);
  // Subscribes at QoS 1 and waits for the answer; an error when the
  // broker refuses the filter.
  base::Status Subscribe(const std::string& filter);
  // Publishes at QoS 1 and waits until the broker has taken it.
  base::Status Publish(const std::string& topic, const Publication& p);
  // From now on hands each message to fn on the client's network thread
  // instead of keeping it; fn may Publish with wait false. Not with
  // Loop::kCaller.
  void SetHandler(std::function<void(const MqttMessage&)> fn);
  // Publishes at QoS 1; wait false returns at once.
  base::Status Publish(const std::string& topic, const Publication& p, bool wait);

  // The first message received that matches (removed from the kept ones),
  // waiting for it up to guard; nullopt when none came.
  std::optional<MqttMessage> Next(const std::function<bool(const MqttMessage&)>& match,
                                  std::chrono::seconds guard = std::chrono::seconds(30));
  // Every message received so far, removed.
  std::vector<MqttMessage> TakeAll();

  struct State;

 private:
  // Waits until pred holds (under the state's lock), up to guard; with
  // Loop::kCaller runs the network loop meanwhile.
  bool WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred,
               std::chrono::seconds guard = std::chrono::seconds(30));

  Loop loop_;
  mosquitto* mosq_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport

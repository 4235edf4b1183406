#include "broker/connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "broker/deadline.h"
#include "broker/inbox.h"
#include "broker/inbox_file.h"
#include "broker/properties.h"

#ifndef HUB_VERSION
#define HUB_VERSION "unknown"
#endif

namespace broker {
namespace log = base::log;
using base::json::Record;

namespace {

constexpr int kKeepAliveSeconds = 30;
// How long one pass of the network loop may wait for traffic before it
// looks at Stop again.
constexpr int kLoopMillis = 1000;
// How long Stop waits for the connection's thread.
constexpr std::chrono::seconds kStopWait{5};
// How long a stop waits for the broker to acknowledge the answers sent.
constexpr std::chrono::milliseconds kAnswerWait{2000};

void InitLibraryOnce() {
  static const int rc = mosquitto_lib_init();
  (void)rc;
}

std::string LibraryError(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::string("system error: ") + mosquitto_strerror(rc);
  return mosquitto_strerror(rc);
}

// A property list that frees itself.
struct Properties {
  mosquitto_property* list = nullptr;
  Properties() = default;
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;
  ~Properties() { mosquitto_property_free_all(&list); }
};

}  // namespace

std::chrono::milliseconds Backoff(int attempt, std::uint32_t random) {
  using std::chrono::milliseconds;
  const milliseconds last = kLastRetry;
  milliseconds cap = 2 * milliseconds(kFirstRetry);
  for (int i = 0; i < attempt && cap < last; ++i) cap *= 2;
  cap = std::min(cap, last);
  const auto half = cap.count() / 2;
  return milliseconds{half + static_cast<std::int64_t>(
                                 random % static_cast<std::uint64_t>(cap.count() - half + 1))};
}

std::string PresencePayload(const Options& o, bool online,
                            std::optional<std::chrono::system_clock::time_point> published_at) {
  Record r{{"status", online ? "online" : "offline"},
           {"company_slug", o.company_slug},
           {"hub_id", o.hub_id}};
  if (online) r.emplace_back("version", HUB_VERSION);
  if (published_at) r.emplace_back("published_at", FormatUTC(*published_at));
  if (online) r.emplace_back("heartbeat_s", static_cast<std::int64_t>(o.heartbeat.count()));
  return base::json::Encode(r);
}

std::string DisconnectReason(int reason) {
  return std::string(mosquitto_reason_string(reason)) + " (0x" +
         std::string(1, "0123456789ABCDEF"[(reason >> 4) & 15]) +
         std::string(1, "0123456789ABCDEF"[reason & 15]) + ")";
}

struct Connection::Core : std::enable_shared_from_this<Connection::Core> {
  Core(hub::Hub& h, config::Store& s, Options o) : hub(h), store(s), options(std::move(o)) {}
  ~Core() {
    if (mosq != nullptr) mosquitto_destroy(mosq);
  }

  hub::Hub& hub;
  config::Store& store;
  const Options options;
  mosquitto* mosq = nullptr;
  dispatch::LogThrottle auth_failures;
  InboxFile& inbox = InboxFor(store.path());

  // The drain on a shutdown signal (Drain): no message starts from then on;
  // the printing ones stay in the inbox for the next start.
  std::atomic<bool> draining{false};
  // Messages handed to Take and not yet ended; guarded by mu, told by
  // ended_cv.
  std::size_t outstanding = 0;
  std::condition_variable ended_cv;
  bool replayed = false;  // the inbox's pending messages were taken (loop thread)

  std::atomic<bool> stopping{false};
  mutable std::mutex mu;  // guards status and wakes the back-off wait
  std::condition_variable wake;
  Status status;
  bool connected = false;  // CONNACK accepted, not lost since (loop thread)
  int attempt = 0;         // failed attempts since the last success (loop thread)

  void SetStatus(Status::State s, std::optional<std::string> error = std::nullopt) {
    std::lock_guard lock(mu);
    status.state = s;
    if (error) status.last_error = std::move(*error);
  }

  // The connection's thread: connect, serve, back off, again, until Stop.
  void Loop() {
    std::minstd_rand rng(std::random_device{}());
    std::size_t node = 0;  // the endpoint in use or being tried
    while (!stopping) {
      const Endpoint& at = options.endpoints[node];
      {
        std::lock_guard lock(mu);
        status.state = Status::kConnecting;
        status.broker = at.Display();
        detail.clear();
        refused.clear();
        server_reason.reset();
      }
      Properties props;
      mosquitto_property_add_int32(&props.list, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                   static_cast<std::uint32_t>(options.session_expiry.count()));
      int rc = mosquitto_connect_bind_v5(mosq, at.host.c_str(), at.port, kKeepAliveSeconds, nullptr,
                                         props.list);
      std::string stalled;  // the stage a connect stuck in, when it did
      if (rc == MOSQ_ERR_SUCCESS) {
        const auto began = Clock::now();
        auto next_beat = began + options.heartbeat;
        while (!stopping && rc == MOSQ_ERR_SUCCESS) {
          rc = mosquitto_loop(mosq, kLoopMillis, 1);
          const auto now = Clock::now();
          if (!connected && now - began >= options.connect_wait) {
            stalled = StalledStage();
            mosquitto_disconnect(mosq);
            break;
          }
          if (connected && now >= next_beat) {
            PublishPresence();
            next_beat = now + options.heartbeat;
          }
        }
      }
      if (stopping) break;
      std::string error;
      bool taken_over = false;
      {
        std::lock_guard lock(mu);
        // What the broker said (a refusal in CONNACK, a reason in
        // DISCONNECT) or the stage that stalled says more than the
        // library's "connection lost" that follows it.
        if (!stalled.empty()) {
          error = stalled;
        } else if (server_reason) {
          error = "the broker ended the connection: " + DisconnectReason(*server_reason);
          taken_over = SessionTakenOver(*server_reason);
        } else if (!refused.empty()) {
          error = refused;
        } else {
          error = LibraryError(rc);
          if (!detail.empty()) error += ": " + detail;
        }
      }
      const bool was_connected = std::exchange(connected, false);
      if (was_connected) attempt = 0;
      if (taken_over) attempt = std::max(attempt, kLongestWait);
      const auto wait = Backoff(attempt++, static_cast<std::uint32_t>(rng()));
      const std::string from = at.Display();
      node = (node + 1) % options.endpoints.size();
      SetStatus(Status::kConnecting, error);
      std::vector<base::log::Attr> attrs{{"broker", from}, {"error", error}};
      if (options.endpoints.size() > 1)
        attrs.emplace_back("next", options.endpoints[node].Display());
      attrs.emplace_back("retry_in", std::to_string(wait.count()) + "ms");
      if (taken_over) {
        log::Error("Another connection took this hub's broker session", std::move(attrs));
      } else {
        log::Warn(was_connected ? "Broker connection lost" : "Broker connect failed",
                  std::move(attrs));
      }
      std::unique_lock lock(mu);
      wake.wait_for(lock, wait, [this] { return stopping.load(); });
    }
    // Stop's disconnect is on its way; a connect that completed after it
    // gets its own. Let the loop write it.
    mosquitto_disconnect_v5(mosq, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    for (int i = 0; i < 10 && mosquitto_loop(mosq, 100, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
    std::lock_guard lock(mu);
    status.state = Status::kOff;
    ended = true;
    wake.notify_all();
  }
  bool ended = false;   // the loop has finished; guarded by mu
  std::string refused;  // guarded by mu
  // The reason code of a DISCONNECT the broker sent; guarded by mu.
  std::optional<int> server_reason;
  // The library's last error line since the last attempt (its TLS errors
  // say what failed, its return codes only that something did).
  std::string detail;  // guarded by mu

  // Why a connect that got no CONNACK in time stalled: in the TLS
  // handshake, or waiting for the broker's answer.
  std::string StalledStage() const {
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(options.connect_wait);
    const std::string in = " in " + std::to_string(wait.count()) + " s";
    auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq));
    if (ssl != nullptr && !SSL_is_init_finished(ssl)) return "TLS handshake did not finish" + in;
    return "the broker did not answer the MQTT CONNECT" + in;
  }

  // The online status, retained, published now.
  void PublishPresence() {
    const std::string online = PresencePayload(options, true, std::chrono::system_clock::now());
    int mid = 0;
    int rc = mosquitto_publish_v5(mosq, &mid, options.topics.Status().c_str(),
                                  static_cast<int>(online.size()), online.data(), 1, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
      log::Error("Broker status not published", {{"error", LibraryError(rc)}});
      return;
    }
    Track(mid, {});
  }

  void OnConnect(int rc, int flags, const mosquitto_property* props) {
    if (rc != 0) {
      {
        std::lock_guard lock(mu);
        refused = std::string("connection refused: ") + mosquitto_reason_string(rc);
      }
      mosquitto_disconnect(mosq);
      return;
    }
    connected = true;
    attempt = 0;
    // The broker may shorten the session expiry asked for; without the
    // property it granted what was asked.
    std::uint32_t expiry = static_cast<std::uint32_t>(options.session_expiry.count());
    mosquitto_property_read_int32(props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, &expiry, false);
    const bool present = (flags & 1) != 0;
    int sub =
        mosquitto_subscribe_v5(mosq, nullptr, options.topics.Commands().c_str(), 1, 0, nullptr);
    if (sub != MOSQ_ERR_SUCCESS)
      log::Error("Broker subscribe failed", {{"error", LibraryError(sub)}});
    PublishPresence();
    std::string broker;
    {
      std::lock_guard lock(mu);
      status.state = Status::kConnected;
      status.session = present ? "present" : "new";
      status.session_expiry = expiry;
      broker = status.broker;
    }
    log::Info("Broker connected", {{"broker", broker},
                                   {"topic", options.topics.Commands()},
                                   {"session", present ? "present" : "new"},
                                   {"session_expiry", std::to_string(expiry) + "s"}});
    if (!std::exchange(replayed, true)) Replay();
  }

  // The printing commands that the last run of the hub took and never
  // answered: run now, answered on their response topics. Those that were
  // running then answer what the job journal says of them (cut off:
  // `unknown`); those that had not started print.
  void Replay() {
    std::vector<Kept> pending = inbox.TakePending();
    if (!pending.empty()) {
      log::Info("Broker inbox replayed", {{"commands", static_cast<std::int64_t>(pending.size())}});
    }
    const auto now = std::chrono::system_clock::now();
    for (Kept& k : pending) {
      Message m;
      m.command = std::move(k.command);
      m.payload = std::move(k.payload);
      m.response_topic = std::move(k.response_topic);
      m.correlation = std::move(k.correlation);
      if (k.expires_at) {
        m.expires = Clock::now() + std::chrono::duration_cast<Clock::duration>(*k.expires_at - now);
      }
      m.expires_at = std::move(k.service_expires_at);
      m.deadline_ms = std::move(k.service_deadline_ms);
      m.token_ok = true;  // checked when it first arrived
      Submit(std::move(m), k.id);
    }
  }

  // The library ends a connection: rc is a reason code when the broker sent
  // DISCONNECT (0x80 and above), else the library's own error.
  void OnDisconnect(int rc) {
    if (rc < 0x80) return;
    std::lock_guard lock(mu);
    server_reason = rc;
    status.last_disconnect = DisconnectReason(rc);
  }

  void OnSubscribe(int count, const int* granted) {
    for (int i = 0; i < count; ++i) {
      if (granted[i] > 2) {
        const std::string error = std::string("subscription refused: ") +
                                  mosquitto_reason_string(granted[i]);
        log::Error("Broker subscribe failed",
                   {{"topic", options.topics.Commands()}, {"error", error}});
        SetStatus(Status::kConnected, error);
      }
    }
  }

  void OnMessage(const mosquitto_message* msg, const mosquitto_property* props) {
    auto command = options.topics.CommandOf(msg->topic ? msg->topic : "");
    if (!command) return;
    Message m;
    m.command = std::move(*command);
    if (msg->payloadlen > 0)
      m.payload.assign(static_cast<const char*>(msg->payload), msg->payloadlen);
    MessageProperties p = ReadProperties(props);
    m.response_topic = std::move(p.response_topic);
    m.correlation = std::move(p.correlation);
    if (p.expiry) m.expires = Clock::now() + std::chrono::seconds(*p.expiry);
    // The first "authorization" user property counts, as the first
    // Authorization header does over HTTP.
    m.authorization = p.User("authorization");
    m.expires_at = p.User("expires_at");
    m.deadline_ms = p.User("deadline_ms");
    std::uint64_t kept = 0;
    if (hub.Prints(m.command)) {
      m.token_ok =
          dispatch::AdmitToken(store, m.authorization.value_or(""), "broker", auth_failures);
    }
    if (m.token_ok.value_or(false)) {
      // Kept before anything else happens to it: the broker has its
      // acknowledgement already and will not send it again.
      Kept k;
      k.command = m.command;
      k.payload = m.payload;
      k.response_topic = m.response_topic;
      k.correlation = m.correlation;
      if (m.expires) {
        k.expires_at = std::chrono::system_clock::now() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           *m.expires - Clock::now());
      }
      k.service_expires_at = m.expires_at;
      k.service_deadline_ms = m.deadline_ms;
      kept = inbox.Add(std::move(k));
    }
    log::Info("Broker request", {{"command", m.command}});
    // A print that arrives while the hub stops waits in the inbox for the
    // next start; any other is dropped by dispatch, as the drain drops it.
    if (draining && kept != 0) return;
    Submit(std::move(m), kept);
  }

  // Where HTTP runs it: dispatch, a loop command here on the network
  // thread, any other on a worker. kept: its line in the inbox (0: none),
  // removed once it was answered, or expired; a message dropped by the
  // drain, or whose answer could not be handed over, stays for the next
  // start.
  void Submit(Message m, std::uint64_t kept) {
    {
      std::lock_guard lock(mu);
      ++outstanding;
    }
    Take(
        hub, store, auth_failures, std::move(m),
        [self = shared_from_this(), kept](std::optional<Reply> r, Ended how) {
          const bool answered = how != Ended::kDropped && (!r || self->Publish(std::move(*r)));
          if (answered && kept != 0) self->inbox.Done(kept);
          std::lock_guard lock(self->mu);
          --self->outstanding;
          self->ended_cv.notify_all();
        },
        {}, this, &draining);
  }

  // As the HTTP server drains: nothing new starts, the print jobs that wait
  // are dropped (kept in the inbox), and those running finish within grace
  // (their answers published) or are logged "Job cut short".
  void Drain(std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    // The subscription stays: it is the session's, which keeps what the
    // service sends while the hub is away.
    draining = true;
    dispatch::DropWaiting(this);
    {
      std::unique_lock lock(mu);
      ended_cv.wait_until(lock, deadline, [this] { return outstanding == 0; });
    }
    for (const dispatch::Running& job : dispatch::RunningFor(this)) {
      log::Warn("Job cut short", {{"cmd", job.command}, {"printer", job.printer}});
    }
  }

  // False when the answer could not be handed to the client library.
  bool Publish(Reply r) {
    if (r.topic.empty()) return true;
    if (stopping) return false;
    Properties props;
    if (!r.correlation.empty()) {
      mosquitto_property_add_binary(&props.list, MQTT_PROP_CORRELATION_DATA, r.correlation.data(),
                                    static_cast<std::uint16_t>(r.correlation.size()));
    }
    mosquitto_property_add_string(&props.list, MQTT_PROP_CONTENT_TYPE, r.content_type.c_str());
    mosquitto_property_add_string_pair(&props.list, MQTT_PROP_USER_PROPERTY, "status",
                                       std::to_string(r.status).c_str());
    int mid = 0;
    int rc = mosquitto_publish_v5(mosq, &mid, r.topic.c_str(), static_cast<int>(r.body.size()),
                                  r.body.data(), 1, false, props.list);
    // Without a connection the library keeps a QoS 1 message and sends it
    // once the connection is back: not lost (yet).
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
      log::Error("Broker answer lost", {{"topic", r.topic}, {"error", LibraryError(rc)}});
      return false;
    }
    Track(mid, std::move(r.topic));
    return true;
  }

  // Records a message sent and not yet acknowledged: an answer with its
  // topic, or the status with none.
  void Track(int mid, std::string topic) {
    std::lock_guard lock(answers_mu);
    // The broker's PUBACK may have come in before this thread got here.
    if (acked_early.erase(mid) == 0) answers.insert_or_assign(mid, std::move(topic));
  }

  // The broker's PUBACK for a message of this client (answers and status).
  void OnPublish(int mid, int reason) {
    std::string topic;
    {
      std::lock_guard lock(answers_mu);
      auto it = answers.find(mid);
      if (it == answers.end()) {
        acked_early.insert(mid);
        return;
      }
      topic = std::move(it->second);
      answers.erase(it);
    }
    answered.notify_all();
    // 0x10: the broker took it and had no one to give it to.
    if (topic.empty()) return;  // the status
    if (reason >= 0x80 || reason == MQTT_RC_NO_MATCHING_SUBSCRIBERS) {
      log::Error("Broker answer lost", {{"topic", topic}, {"error", DisconnectReason(reason)}});
    }
  }

  // Waits, at most `limit`, until the broker has acknowledged every answer
  // sent, so that a stop right after a job answered does not cut its answer
  // off. Called by Stop while the loop still runs.
  void AwaitAnswers(std::chrono::milliseconds limit) {
    std::unique_lock lock(answers_mu);
    answered.wait_for(lock, limit, [this] {
      return std::none_of(answers.begin(), answers.end(),
                          [](const auto& a) { return !a.second.empty(); });
    });
  }

  // At Stop: the answers the broker never acknowledged are lost with the
  // process.
  void LogUnsentAnswers() {
    std::lock_guard lock(answers_mu);
    for (const auto& [mid, topic] : answers) {
      if (topic.empty()) continue;
      log::Error("Broker answer lost",
                 {{"topic", topic}, {"error", "the hub stopped before the broker took it"}});
    }
    answers.clear();
  }

  std::mutex answers_mu;             // guards answers and acked_early, never held into the library
  std::condition_variable answered;  // an answer was acknowledged
  // Sent, not yet acknowledged: mid → the answer's topic (empty: the status).
  std::unordered_map<int, std::string> answers;
  // PUBACKs that came before their publisher recorded the mid.
  std::unordered_set<int> acked_early;
};

namespace {

Connection::Core* CoreOf(void* obj) { return static_cast<Connection::Core*>(obj); }

}  // namespace

base::Result<std::unique_ptr<Connection>> Connection::Start(hub::Hub& hub, config::Store& store,
                                                            Options options) {
  InitLibraryOnce();
  auto core = std::make_shared<Core>(hub, store, std::move(options));
  const Options& o = core->options;
  if (o.endpoints.empty()) return base::Fail("broker client: no broker URL");
  core->status.broker = o.endpoints.front().Display();
  core->mosq = mosquitto_new(o.client_id.c_str(), false, core.get());
  if (core->mosq == nullptr) return base::Fail("broker client: cannot create a client");
  mosquitto* m = core->mosq;
  auto fail = [](const char* what, int rc) {
    return base::Fail(std::string("broker client: ") + what + ": " + LibraryError(rc));
  };
  if (int rc = mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5); rc != 0)
    return fail("MQTT 5", rc);
  mosquitto_threaded_set(m, true);
  // Answers are small packets sent as soon as they are made: without this,
  // Nagle's algorithm holds one back until the broker's delayed ACK.
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  if (!o.user.empty()) {
    if (int rc = mosquitto_username_pw_set(m, o.user.c_str(),
                                           o.password.empty() ? nullptr : o.password.c_str());
        rc != 0)
      return fail("user", rc);
  }
  const bool tls = o.endpoints.front().tls;
  for (const Endpoint& e : o.endpoints) {
    if (e.tls != tls)
      return base::Fail("broker client: the broker URLs must all be mqtts:// or all mqtt://");
  }
  if (tls) {
    if (o.cert.empty() != o.key.empty())
      return base::Fail(
          "broker client: a client certificate needs its key, and a key its certificate");
    // Without a CA file: the system's trust store. The library wants a CA
    // file or folder even then (beside a client certificate, and on every
    // connect after the first, which otherwise fails with "used without
    // specifying cafile"); OpenSSL's own default folder serves.
    if (o.ca.empty()) mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    {
      if (int rc = mosquitto_tls_set(m, o.ca.empty() ? nullptr : o.ca.c_str(),
                                     o.ca.empty() ? X509_get_default_cert_dir() : nullptr,
                                     o.cert.empty() ? nullptr : o.cert.c_str(),
                                     o.key.empty() ? nullptr : o.key.c_str(), nullptr);
          rc != 0)
        return fail("TLS files", rc);
    }
  }
  const std::string offline = PresencePayload(o, false, std::nullopt);
  Properties will;
  mosquitto_property_add_int32(&will.list, MQTT_PROP_WILL_DELAY_INTERVAL,
                               static_cast<std::uint32_t>(o.will_delay.count()));
  if (int rc = mosquitto_will_set_v5(m, o.topics.Status().c_str(), static_cast<int>(offline.size()),
                                     offline.data(), 1, true, will.list);
      rc != 0)
    return fail("will", rc);
  will.list = nullptr;  // the library's now

  mosquitto_log_callback_set(m, [](mosquitto*, void* obj, int level, const char* line) {
    if (level != MOSQ_LOG_ERR || line == nullptr) return;
    Connection::Core* c = CoreOf(obj);
    std::lock_guard lock(c->mu);
    c->detail = line;
  });
  mosquitto_connect_v5_callback_set(m, [](mosquitto*, void* obj, int rc, int flags,
                                          const mosquitto_property* props) {
    CoreOf(obj)->OnConnect(rc, flags, props);
  });
  mosquitto_disconnect_v5_callback_set(m, [](mosquitto*, void* obj, int rc,
                                             const mosquitto_property*) {
    CoreOf(obj)->OnDisconnect(rc);
  });
  mosquitto_publish_v5_callback_set(m, [](mosquitto*, void* obj, int mid, int reason,
                                          const mosquitto_property*) {
    CoreOf(obj)->OnPublish(mid, reason);
  });
  mosquitto_subscribe_v5_callback_set(m, [](mosquitto*, void* obj, int, int count,
                                            const int* granted, const mosquitto_property*) {
    CoreOf(obj)->OnSubscribe(count, granted);
  });
  mosquitto_message_v5_callback_set(m, [](mosquitto*, void* obj, const mosquitto_message* msg,
                                          const mosquitto_property* props) {
    CoreOf(obj)->OnMessage(msg, props);
  });

  for (const Endpoint& e : o.endpoints) {
    if (e.insecure) log::Warn("Broker connection unencrypted", {{"broker", e.Display()}});
  }
  std::thread([core] { core->Loop(); }).detach();
  return std::unique_ptr<Connection>(new Connection(std::move(core)));
}

Connection::Connection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Connection::~Connection() { Stop(); }

void Connection::Stop() {
  if (core_->stopping.load()) return;
  // Answers on their way are given the broker's acknowledgement first,
  // while the connection is up.
  bool up;
  {
    std::lock_guard lock(core_->mu);
    up = core_->status.state == Status::kConnected;
  }
  if (up) core_->AwaitAnswers(kAnswerWait);
  if (core_->stopping.exchange(true)) return;
  // Offline now, with its time; then disconnect reason 0x04, so that the
  // broker also publishes the will (after its delay) should the first not
  // get out.
  const std::string offline =
      PresencePayload(core_->options, false, std::chrono::system_clock::now());
  mosquitto_publish_v5(core_->mosq, nullptr, core_->options.topics.Status().c_str(),
                       static_cast<int>(offline.size()), offline.data(), 1, true, nullptr);
  mosquitto_disconnect_v5(core_->mosq, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
  core_->wake.notify_all();
  // A connect under way (a host that does not answer) may take the
  // system's TCP time-out to return: its thread then ends by itself, and
  // the program need not wait for it.
  std::unique_lock lock(core_->mu);
  if (!core_->wake.wait_for(lock, kStopWait, [this] { return core_->ended; })) {
    log::Warn("Broker connection left to end by itself", {{"broker", core_->status.broker}});
  }
  lock.unlock();
  core_->LogUnsentAnswers();
}

void Connection::Drain(std::chrono::milliseconds grace) {
  core_->Drain(grace);
  Stop();
}

Status Connection::GetStatus() const {
  std::lock_guard lock(core_->mu);
  return core_->status;
}

}  // namespace broker

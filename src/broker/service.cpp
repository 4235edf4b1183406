#include "broker/service.h"

#include "base/log.h"

namespace broker {
namespace log = base::log;

base::Result<std::optional<Options>> MakeOptions(const config::BrokerSettings& settings,
                                                 const std::string& company_slug,
                                                 const std::string& hub_id) {
  if (settings.URL.empty()) return std::optional<Options>();
  auto endpoints = ParseURLs(settings.URL, settings.Insecure);
  if (!endpoints) return base::Fail(endpoints.error());
  auto topics = MakeTopics(company_slug, hub_id);
  if (!topics) return base::Fail(topics.error());
  auto user = ExpandUser(settings.User, company_slug, hub_id);
  if (!user) return base::Fail(user.error());
  Options o;
  o.endpoints = std::move(*endpoints);
  o.user = std::move(*user);
  o.password = settings.Password;
  o.ca = settings.CA;
  o.cert = settings.Cert;
  o.key = settings.Key;
  if (settings.SessionExpiry > 0) {
    // MQTT carries the interval in 32 bits.
    o.session_expiry =
        std::chrono::seconds(std::min<std::int64_t>(settings.SessionExpiry, 0xFFFFFFFE));
  }
  // MQTT carries both in 32 bits too; a heartbeat of a day at most.
  if (settings.Heartbeat > 0)
    o.heartbeat = std::chrono::seconds(std::min<std::int64_t>(settings.Heartbeat, 86400));
  if (settings.WillDelay >= 0)
    o.will_delay = std::chrono::seconds(std::min<std::int64_t>(settings.WillDelay, 0xFFFFFFFE));
  o.topics = std::move(*topics);
  o.client_id = o.topics.base;
  o.company_slug = company_slug;
  o.hub_id = hub_id;
  return std::optional<Options>(std::move(o));
}

void Service::Restart() {
  std::lock_guard restart(restart_mu_);
  std::unique_ptr<Connection> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(connection_);
  }
  old.reset();  // Stop, outside mu_: it waits for the connection's thread

  const config::Credentials creds = store_.GetCredentials();
  auto options = MakeOptions(store_.GetBrokerSettings(), creds.CompanySlug, creds.HubID);
  Status off;
  if (!options) {
    off.last_error = options.error().text();
    log::Error("Broker settings refused", {{"error", options.error()}});
  } else if (*options) {
    off.broker = (*options)->endpoints.front().Display();
    auto started = Connection::Start(hub_, store_, std::move(**options));
    if (started) {
      std::lock_guard lock(mu_);
      connection_ = std::move(*started);
      return;
    }
    off.last_error = started.error().text();
    log::Error("Broker settings refused", {{"error", started.error()}});
  }
  std::lock_guard lock(mu_);
  off_ = std::move(off);
}

void Service::Stop() {
  std::lock_guard restart(restart_mu_);
  std::unique_ptr<Connection> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(connection_);
    off_ = Status{};
  }
}

void Service::Drain(std::chrono::milliseconds grace) {
  std::lock_guard restart(restart_mu_);
  std::unique_ptr<Connection> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(connection_);
    off_ = Status{};
  }
  if (old) old->Drain(grace);
}

Status Service::GetStatus() const {
  std::lock_guard lock(mu_);
  return connection_ ? connection_->GetStatus() : off_;
}

void RegisterCommands(hub::Hub& hub, Service& service) {
  hub.SetBrokerState([&service] { return service.GetStatus().ToJson(); });
  hub.Register("broker_status",
               hub::CommandMeta{std::nullopt,
                                [&service](const hub::Params&, const std::string&) {
                                  return hub::Outcome::Ok(service.GetStatus().ToJson());
                                },
                                {},
                                hub::Lane::kLoop});
}

}  // namespace broker

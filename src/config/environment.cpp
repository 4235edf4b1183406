// What the environment overrides: the credentials, the broker settings and
// the allowed origins that an environment variable sets win over the
// file's.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace config {

std::string RealEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Store::Credential(const char* env_name, std::string ConfigData::*field) const {
  if (std::string v = env_(env_name); !v.empty()) return v;
  return pick(field).value_or(std::string());
}

std::string Store::GetCompanySlug() const {
  return Credential("COMPANY_SLUG", &ConfigData::CompanySlug);
}
std::string Store::GetHubID() const { return Credential("HUB_ID", &ConfigData::HubID); }
std::string Store::GetHubToken() const { return Credential("HUB_TOKEN", &ConfigData::HubToken); }

Credentials Store::GetCredentials() const {
  return Credentials{GetCompanySlug(), GetHubID(), GetHubToken()};
}

std::vector<std::string> Store::CredentialsFromEnvironment() const {
  std::vector<std::string> set;
  for (const char* name : {"COMPANY_SLUG", "HUB_ID", "HUB_TOKEN"})
    if (!env_(name).empty()) set.emplace_back(name);
  return set;
}

BrokerSettings Store::GetBrokerSettings() const {
  const ConfigData file = Read().value_or(ConfigData{});
  auto pick_env = [&](const char* name, const std::string& from_file) {
    std::string v = env_(name);
    return v.empty() ? from_file : v;
  };
  BrokerSettings b;
  b.URL = pick_env("HUB_BROKER_URL", file.BrokerURL);
  b.User = pick_env("HUB_BROKER_USER", file.BrokerUser);
  b.Password = pick_env("HUB_BROKER_PASSWORD", file.BrokerPassword);
  b.CA = pick_env("HUB_BROKER_CA", file.BrokerCA);
  b.Cert = pick_env("HUB_BROKER_CERT", file.BrokerCert);
  b.Key = pick_env("HUB_BROKER_KEY", file.BrokerKey);
  const std::string insecure = env_("HUB_BROKER_INSECURE");
  b.Insecure = insecure.empty() ? file.BrokerInsecure : (insecure == "1" || insecure == "true");
  // A number of seconds from the environment, else the file's.
  auto pick_seconds = [&](const char* name, std::int64_t from_file) {
    const std::string e = env_(name);
    if (e.empty()) return from_file;
    char* end = nullptr;
    const long long n = std::strtoll(e.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && n >= 0 ? std::int64_t{n} : from_file;
  };
  b.SessionExpiry = pick_seconds("HUB_BROKER_SESSION_EXPIRY", file.BrokerSessionExpiry);
  b.Heartbeat = pick_seconds("HUB_BROKER_HEARTBEAT", file.BrokerHeartbeat);
  b.WillDelay = pick_seconds("HUB_BROKER_WILL_DELAY", file.BrokerWillDelay);
  return b;
}

std::vector<std::string> SplitOrigins(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of(", \t\r\n", at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > at) out.emplace_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return out;
}

Result<std::vector<std::string>> ParseOrigins(std::string_view text) {
  std::vector<std::string> out = SplitOrigins(text);
  for (std::string& o : out) {
    if (o.ends_with('/')) o.pop_back();
    const std::size_t scheme = o.find("://");
    const std::string_view rest =
        scheme == std::string::npos ? std::string_view() : std::string_view(o).substr(scheme + 3);
    const bool web = o.starts_with("http://") || o.starts_with("https://");
    if (!web || rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos) {
      return base::Fail("not an origin: " + o +
                        " (scheme://host[:port], for example https://shop.example)");
    }
  }
  return out;
}

std::vector<std::string> Store::GetAllowedOrigins() const {
  const std::string env = env_("HUB_ALLOWED_ORIGINS");
  if (env.empty()) return Read().value_or(ConfigData{}).AllowedOrigins;
  return SplitOrigins(env);
}

}  // namespace config

// What the environment overrides: the credentials and the broker settings
// an environment variable sets win over the file's.
#include <cstdlib>
#include <string>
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
  b.SessionExpiry = file.BrokerSessionExpiry;
  if (const std::string e = env_("HUB_BROKER_SESSION_EXPIRY"); !e.empty()) {
    char* end = nullptr;
    const long long n = std::strtoll(e.c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && n >= 0) b.SessionExpiry = n;
  }
  return b;
}

}  // namespace config

#include "broker/endpoint.h"

#include <charconv>

#include "base/strings.h"

namespace broker {

std::string Endpoint::Display() const {
  return (tls ? "mqtts://" : "mqtt://") + base::JoinHostPort(host, port);
}

bool IsLoopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  // A dotted quad in 127.0.0.0/8, not a name that starts like one.
  int parts = 0;
  for (std::string_view rest = host; !rest.empty(); ++parts) {
    const auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    unsigned v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || v > 255)
      return false;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (dot != std::string_view::npos && rest.empty()) return false;
  }
  return parts == 4;
}

base::Result<Endpoint> ParseURL(std::string_view url, bool allow_insecure) {
  Endpoint e;
  std::string_view rest;
  if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
  } else if (url.starts_with("mqtt://")) {
    e.tls = false;
    e.port = 1883;
    rest = url.substr(7);
  } else {
    return base::Fail(
        "broker URL must start with mqtts:// (or mqtt:// for a broker on this machine)");
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/@?#") != std::string_view::npos) {
    return base::Fail("broker URL takes a host and a port only (mqtts://host:8883)");
  }
  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos)
      return base::Fail("broker URL has an unclosed [ in its host");
    e.host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && !rest.starts_with(':'))
      return base::Fail("broker URL has text after its host");
    if (!rest.empty()) port = rest.substr(1);
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    e.host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) return base::Fail("broker URL has an empty port");
  } else {
    e.host = rest;
  }
  if (e.host.empty()) return base::Fail("broker URL has no host");
  if (!port.empty() || rest.ends_with(':')) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || v < 1 || v > 65535)
      return base::Fail("broker URL port must be a number from 1 to 65535");
    e.port = static_cast<std::uint16_t>(v);
  }
  if (!e.tls && !IsLoopback(e.host)) {
    if (!allow_insecure) {
      return base::Fail(
          "plain mqtt:// sends the hub token unencrypted: use mqtts://, or mqtt:// only "
          "to a broker on this machine (or set broker_insecure)");
    }
    e.insecure = true;
  }
  return e;
}

base::Result<std::vector<Endpoint>> ParseURLs(std::string_view list, bool allow_insecure) {
  std::vector<std::string_view> entries;
  for (std::string_view rest = list;;) {
    const auto comma = rest.find(',');
    entries.push_back(base::TrimSpace(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::vector<Endpoint> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string which = entries.size() == 1 ? std::string("broker URL")
                                                  : "broker URL " + std::to_string(i + 1) + " of " +
                                                        std::to_string(entries.size());
    if (entries[i].empty()) return base::Fail(which + " is empty");
    auto e = ParseURL(entries[i], allow_insecure);
    if (!e) {
      if (entries.size() == 1) return base::Fail(e.error());
      return base::Fail(base::Error::Wrap(which, e.error()));
    }
    if (!out.empty() && e->tls != out.front().tls)
      return base::Fail(which + " mixes mqtt:// with mqtts://: use one for every broker");
    out.push_back(std::move(*e));
  }
  return out;
}

base::Result<std::string> ExpandUser(std::string_view user_template, std::string_view company_slug,
                                     std::string_view hub_id) {
  std::string out;
  for (std::string_view rest = user_template; !rest.empty();) {
    const auto open = rest.find('{');
    out += rest.substr(0, open);
    if (open == std::string_view::npos) break;
    rest.remove_prefix(open);
    if (rest.starts_with("{slug}")) {
      out += company_slug;
      rest.remove_prefix(6);
    } else if (rest.starts_with("{hub_id}")) {
      out += hub_id;
      rest.remove_prefix(8);
    } else {
      const auto close = rest.find('}');
      const std::size_t n = close == std::string_view::npos ? rest.size() : close + 1;
      return base::Fail("broker user: unknown placeholder \"" +
                        std::string(rest.substr(0, std::min<std::size_t>(n, 24))) +
                        "\" (use {slug} and {hub_id})");
    }
  }
  return out;
}

std::optional<std::string> Topics::CommandOf(std::string_view topic) const {
  const std::string prefix = base + "/commands/";
  if (!topic.starts_with(prefix)) return std::nullopt;
  std::string_view name = topic.substr(prefix.size());
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

base::Result<Topics> MakeTopics(std::string_view company_slug, std::string_view hub_id) {
  for (std::string_view part : {company_slug, hub_id}) {
    if (part.empty() || part.find_first_of("/+#") != std::string_view::npos) {
      return base::Fail(
          "the company slug and hub ID name the broker topics: neither may be empty or hold /, + "
          "or #");
    }
  }
  return Topics{"varend/" + std::string(company_slug) + "/" + std::string(hub_id)};
}

}  // namespace broker

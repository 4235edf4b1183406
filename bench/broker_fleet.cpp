// A fleet through one broker: HUBS real hub processes (300 by default)
// connected to one local Mosquitto with TLS (tests/fixtures/mosquitto.sh),
// commands sent as a web service sends them. Side by side in the same run:
// the command's round trip through the broker (to a hub picked at random)
// against a direct HTTP request to one hub, in alternating rounds; the
// hub's resident memory with the connection on against a hub with it off;
// and the broker's CPU time per 1,000 commands. For scale, the same round
// trip to a bare client that answers from its network thread (the broker's
// two hops and nothing else) is measured in the same rounds.
//
//   build/bench/broker_fleet [HUBS [COMMANDS]]
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_client.h"
#include "support/temp_dir.h"

namespace {
using Clock = std::chrono::steady_clock;
using testsupport::MqttBroker;
using testsupport::MqttClient;
using testsupport::MqttMessage;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "broker_fleet: %s\n", what.c_str());
  std::exit(1);
}

// A field of /proc/PID/status in KiB: VmRSS, RssAnon (memory of the
// process's own) or RssFile (mapped files, shared libraries' code among
// them, which every process that maps them shares).
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}
long RssKiB(pid_t pid) { return StatusKiB(pid, "VmRSS"); }

// utime + stime of pid, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long ut = 0, st = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) ut = std::stoull(field);
    if (i == 15) st = std::stoull(field);
  }
  return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

long Median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int hubs = argc > 1 ? std::atoi(argv[1]) : 300;
  const int commands = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int rounds = 4;
  testsupport::TempDir dir;
  setenv("MQTT_BENCH_HUBS", std::to_string(hubs).c_str(), 1);
  MqttBroker broker;
  if (auto st = broker.Start(dir / "broker"); !st) Die(st.error().text());
  std::ifstream pidfile(broker.file("mosquitto.pid"));
  pid_t broker_pid = 0;
  pidfile >> broker_pid;

  MqttClient svc;
  if (!svc.Connect(broker.port(), broker.ca(), "acme-service",
                   MqttBroker::Password("acme-service")))
    Die("the service cannot connect");
  (void)svc.Subscribe("varend/acme/+/replies/#");
  (void)svc.Subscribe("varend/acme/+/status");

  std::printf("starting %d hubs ...\n", hubs);
  std::fflush(stdout);
  std::vector<std::unique_ptr<testsupport::TempDir>> homes;
  std::vector<std::unique_ptr<testsupport::HubProcess>> procs;
  std::vector<std::uint16_t> ports;
  auto start = [&](const std::string& id, bool connected) {
    homes.push_back(std::make_unique<testsupport::TempDir>());
    std::map<std::string, std::string> env{{"HUB_ID", id}};
    if (connected) {
      env["HUB_BROKER_URL"] = "mqtts://127.0.0.1:" + std::to_string(broker.port());
      env["HUB_BROKER_USER"] = "acme/" + id;
      env["HUB_BROKER_PASSWORD"] = MqttBroker::Password("acme/" + id);
      env["HUB_BROKER_CA"] = broker.ca();
    }
    std::uint16_t port = 0;
    procs.push_back(
        testsupport::StartHeadlessHub(HUB_BINARY, homes.back()->path(), "", env, &port));
    ports.push_back(port);
    if (!procs.back()->WaitListening(port)) Die("hub " + id + " did not start");
  };
  for (int i = 1; i <= hubs; ++i) start("b" + std::to_string(i), true);
  start("off", false);  // the same hub with the connection off
  int online = 0;
  while (online < hubs) {
    if (!svc.Next(
            [](const MqttMessage& m) { return m.payload.find("\"online\"") != std::string::npos; }))
      Die("only " + std::to_string(online) + " hubs came online");
    ++online;
  }
  std::printf("%d hubs online\n", online);

  // The bare answering client: every message back to its response topic.
  MqttClient echo;
  if (!echo.Connect(broker.port(), broker.ca(), "observer", MqttBroker::Password("observer")))
    Die("the echo client cannot connect");
  if (!echo.Subscribe("echo/in")) Die("the echo client cannot subscribe");
  echo.SetHandler([&echo](const MqttMessage& m) {
    testsupport::Publication back{m.payload, std::nullopt, "", m.correlation};
    (void)echo.Publish(m.response_topic, back, false);
  });
  MqttClient asker;
  if (!asker.Connect(broker.port(), broker.ca(), "observer", MqttBroker::Password("observer")) ||
      !asker.Subscribe("echo/out"))
    Die("the echo's caller cannot connect");

  testsupport::HttpClient http;
  if (!http.Connect("127.0.0.1", ports[0])) Die("cannot reach hub b1 over HTTP");
  std::mt19937 rng(42);
  std::vector<double> via_broker, via_http, via_echo;
  double broker_cpu = 0;
  int sent = 0;
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = CpuSeconds(broker_pid);
    for (int i = 0; i < commands / rounds; ++i) {
      const int hub = 1 + static_cast<int>(rng() % static_cast<unsigned>(hubs));
      const std::string id = "b" + std::to_string(hub);
      const std::string corr = "r" + std::to_string(++sent);
      testsupport::Publication p{"{}", "Bearer tok", "varend/acme/" + id + "/replies/bench", corr};
      const auto t0 = Clock::now();
      if (!svc.Publish("varend/acme/" + id + "/commands/whodis", p)) Die("publish failed");
      if (!svc.Next([&](const MqttMessage& m) { return m.correlation == corr; }))
        Die("no answer from " + id);
      via_broker.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    broker_cpu += CpuSeconds(broker_pid) - cpu0;
    for (int i = 0; i < commands / rounds; ++i) {
      const std::string corr = "e" + std::to_string(++sent);
      const auto t0 = Clock::now();
      if (!asker.Publish("echo/in", testsupport::Publication{"{}", std::nullopt, "echo/out", corr}))
        Die("echo publish failed");
      if (!asker.Next([&](const MqttMessage& m) { return m.correlation == corr; })) Die("no echo");
      via_echo.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    for (int i = 0; i < commands / rounds; ++i) {
      const auto t0 = Clock::now();
      auto a = http.Post("/commands/whodis", "Bearer tok", "{}");
      if (!a || a->status != 200) Die("HTTP request failed");
      via_http.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  // The hub with the connection off serves as many HTTP requests.
  testsupport::HttpClient off;
  if (!off.Connect("127.0.0.1", ports.back())) Die("cannot reach the hub without a broker");
  for (int i = 0; i < commands / hubs + 1; ++i)
    (void)off.Post("/commands/whodis", "Bearer tok", "{}");

  std::vector<long> rss_on, anon_on, file_on;
  for (int i = 0; i < hubs; ++i) {
    rss_on.push_back(RssKiB(procs[i]->pid()));
    anon_on.push_back(StatusKiB(procs[i]->pid(), "RssAnon"));
    file_on.push_back(StatusKiB(procs[i]->pid(), "RssFile"));
  }
  const long rss_off = RssKiB(procs.back()->pid());
  const long anon_off = StatusKiB(procs.back()->pid(), "RssAnon");
  const long file_off = StatusKiB(procs.back()->pid(), "RssFile");

  const double b50 = Percentile(via_broker, 0.5), b99 = Percentile(via_broker, 0.99);
  const double h50 = Percentile(via_http, 0.5), h99 = Percentile(via_http, 0.99);
  std::printf("\nround trip of whodis, %zu each, %d alternating rounds:\n", via_broker.size(),
              rounds);
  std::printf("  through the broker (random hub of %d): p50 %.3f ms  p99 %.3f ms\n", hubs, b50,
              b99);
  std::printf("  direct HTTP to one hub (keep-alive):    p50 %.3f ms  p99 %.3f ms\n", h50, h99);
  std::printf("  ratio broker/HTTP: p50 %.2fx  p99 %.2fx\n", b50 / h50, b99 / h99);
  std::printf(
      "  bare answering client through the broker: p50 %.3f ms  p99 %.3f ms (hub/bare: "
      "p50 %.2fx)\n",
      Percentile(via_echo, 0.5), Percentile(via_echo, 0.99), b50 / Percentile(via_echo, 0.5));
  std::printf(
      "\nhub resident memory: connection on (median of %d) %ld KiB, off %ld KiB: %+ld KiB "
      "(%.2fx)\n",
      hubs, Median(rss_on), rss_off, Median(rss_on) - rss_off,
      static_cast<double>(Median(rss_on)) / static_cast<double>(rss_off));
  std::printf(
      "  its own memory (RssAnon) %ld KiB against %ld KiB: %+ld KiB; mapped files "
      "(RssFile: shared code such as libcrypto's) %+ld KiB\n",
      Median(anon_on), anon_off, Median(anon_on) - anon_off, Median(file_on) - file_off);
  std::printf(
      "broker CPU: %.3f s for %zu commands: %.3f s per 1,000 commands (broker RSS %ld KiB)\n",
      broker_cpu, via_broker.size(), broker_cpu * 1000.0 / static_cast<double>(via_broker.size()),
      RssKiB(broker_pid));
  return 0;
}

// A fleet through one broker: HUBS real hub processes (300 by default)
// connected to one local Mosquitto with TLS (tests/fixtures/mosquitto.sh),
// commands sent as a web service sends them. Side by side in the same run:
// the command's round trip through the broker (to a hub picked at random)
// against a direct HTTP request to one hub, in alternating rounds; the
// hub's resident memory with the connection on against a hub with it off;
// and the broker's CPU time per 1,000 commands. For scale, the same round
// trip to a bare client that answers from its network thread (the broker's
// two hops and nothing else) is measured in the same rounds, and, when
// ejabberd is installed, the round trip through a three-node ejabberd
// cluster (tests/fixtures/ejabberd.sh) to a hub on another node than the
// service's. Last, the broker is restarted and the time until every hub
// has published "online" again is taken, with the arrivals per second.
//
//   build/bench/broker_fleet [HUBS [COMMANDS]]
#include <sys/select.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "broker/deadline.h"
#include "support/ejabberd_cluster.h"
#include "support/fake_printer.h"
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

// What Die undoes before the program ends: the hubs and brokers it started
// (std::exit runs no destructor of main's).
std::vector<std::function<void()>>& Cleanups() {
  static std::vector<std::function<void()>> c;
  return c;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "broker_fleet: %s\n", what.c_str());
  for (auto it = Cleanups().rbegin(); it != Cleanups().rend(); ++it) (*it)();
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

// The peer for memory: this program again, as a bare libmosquitto client
// that connects over TLS and subscribes, as a hub does, and prints its
// resident memory (KiB) before connecting, then once connected: the cost of
// the library and its TLS alone.
int BareClient(std::uint16_t port, const std::string& ca) {
  const long before = RssKiB(getpid());
  MqttClient c(MqttClient::Loop::kCaller);
  if (!c.Connect(port, ca, "observer", MqttBroker::Password("observer")) || !c.Subscribe("bare/in"))
    return 1;
  std::printf("%ld %ld\n", before, RssKiB(getpid()));
  return 0;
}

// BareClient's two figures, from a process of its own.
std::pair<long, long> BareClientRss(const MqttBroker& broker) {
  const std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --bare-client " +
                          std::to_string(broker.port()) + " '" + broker.ca() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  long before = -1, after = -1;
  if (p == nullptr || std::fscanf(p, "%ld %ld", &before, &after) != 2)
    Die("the bare client failed");
  pclose(p);
  return {before, after};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--bare-client")
    return BareClient(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3]);
  const int hubs = argc > 1 ? std::atoi(argv[1]) : 300;
  const int commands = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int rounds = 4;
  testsupport::TempDir dir;
  setenv("MQTT_BENCH_HUBS", std::to_string(hubs).c_str(), 1);
  Cleanups().push_back([&] {
    std::error_code ec;
    std::filesystem::remove_all(dir.path(), ec);
  });
  MqttBroker broker;
  Cleanups().push_back([&] { broker.Stop(); });
  if (auto st = broker.Start(dir / "broker"); !st) Die(st.error().text());
  std::ifstream pidfile(broker.file("mosquitto.pid"));
  pid_t broker_pid = 0;
  pidfile >> broker_pid;

  // The web service's client runs its network loop on the thread that
  // waits for the answer, as the HTTP client below reads its own.
  MqttClient svc(MqttClient::Loop::kCaller);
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
  Cleanups().push_back([&] { procs.clear(); });
  // Hub b1's receipt printer, for the keyed receipts below.
  testsupport::FakePrinter printer;
  auto start = [&](const std::string& id, bool connected, const std::string& members = "") {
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
        testsupport::StartHeadlessHub(HUB_BINARY, homes.back()->path(), members, env, &port));
    ports.push_back(port);
    if (!procs.back()->WaitListening(port)) Die("hub " + id + " did not start");
  };
  for (int i = 1; i <= hubs; ++i) {
    start("b" + std::to_string(i), true,
          i == 1 ? R"("socket_printers":{"till":{"ip":"127.0.0.1","port":)" +
                       std::to_string(printer.port()) + "}}"
                 : "");
  }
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
  MqttClient asker(MqttClient::Loop::kCaller);
  if (!asker.Connect(broker.port(), broker.ca(), "observer", MqttBroker::Password("observer")) ||
      !asker.Subscribe("echo/out"))
    Die("the echo's caller cannot connect");

  // The cluster: one hub on node 1 (with every node's URL), the service on
  // node 2, so each command crosses nodes as in a company's cluster.
  testsupport::EjabberdCluster cluster;
  testsupport::TempDir cluster_home;
  std::unique_ptr<testsupport::HubProcess> cluster_hub;
  Cleanups().push_back([&] {
    cluster_hub.reset();
    cluster.Stop();
  });
  std::unique_ptr<MqttClient> cluster_svc;
  const bool with_cluster = std::system("command -v ejabberdctl >/dev/null 2>&1") == 0;
  if (with_cluster) {
    std::printf("starting a three-node ejabberd cluster ...\n");
    std::fflush(stdout);
    if (auto st = cluster.Start(dir / "cluster"); !st) Die(st.error().text());
    // The service first: a status retained on another node may not reach a
    // subscriber that comes later.
    cluster_svc = std::make_unique<MqttClient>(MqttClient::Loop::kCaller);
    if (!cluster_svc->Connect(cluster.port(2), cluster.ca(),
                              testsupport::EjabberdCluster::User("service"),
                              testsupport::EjabberdCluster::Password("service")) ||
        !cluster_svc->Subscribe("varend/acme/+/replies/#") ||
        !cluster_svc->Subscribe("varend/acme/+/status"))
      Die("the cluster's service cannot connect");
    std::string urls;
    for (int n = 1; n <= 3; ++n) urls += (n > 1 ? "," : "") + cluster.url(n);
    std::map<std::string, std::string> env{{"HUB_ID", "h1"},
                                           {"HUB_BROKER_URL", urls},
                                           {"HUB_BROKER_USER", "{hub_id}@{slug}"},
                                           {"HUB_BROKER_PASSWORD",
                                            testsupport::EjabberdCluster::Password("h1")},
                                           {"HUB_BROKER_CA", cluster.ca()}};
    std::uint16_t port = 0;
    cluster_hub = testsupport::StartHeadlessHub(HUB_BINARY, cluster_home.path(), "", env, &port);
    if (!cluster_hub->WaitListening(port)) Die("the cluster's hub did not start");
    if (!cluster_svc->Next([](const MqttMessage& m) {
          return m.topic == "varend/acme/h1/status" &&
                 m.payload.find("\"online\"") != std::string::npos;
        }))
      Die("the cluster's hub did not come online");
  }

  // A keep-alive HTTP connection to every hub.
  std::vector<std::unique_ptr<testsupport::HttpClient>> http;
  for (int i = 0; i < hubs; ++i) {
    http.push_back(std::make_unique<testsupport::HttpClient>());
    if (!http.back()->Connect("127.0.0.1", ports[static_cast<std::size_t>(i)]))
      Die("cannot reach hub b" + std::to_string(i + 1) + " over HTTP");
  }
  auto ms_since = [](Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  int sent = 0;
  // One whodis to hub number hub (0-based) through the broker, as a web
  // service sends it: publish, then wait for the answer.
  auto through_broker = [&](int hub) {
    const std::string id = "b" + std::to_string(hub + 1);
    const std::string corr = "r" + std::to_string(++sent);
    testsupport::Publication p{"{}", "Bearer tok", "varend/acme/" + id + "/replies/bench", corr};
    const auto t0 = Clock::now();
    if (!svc.Publish("varend/acme/" + id + "/commands/whodis", p, false)) Die("publish failed");
    if (!svc.Next([&](const MqttMessage& m) { return m.correlation == corr; }))
      Die("no answer from " + id);
    return ms_since(t0);
  };
  auto direct = [&](int hub) {
    const auto t0 = Clock::now();
    auto a = http[static_cast<std::size_t>(hub)]->Post("/commands/whodis", "Bearer tok", "{}");
    if (!a || a->status != 200) Die("HTTP request failed");
    return ms_since(t0);
  };
  // A keyed receipt to b1 each way: through the broker it passes the
  // durable inbox (written, then synced before it runs), over HTTP it does
  // not; both are recorded in the job journal.
  const std::string receipt = base::base64::Encode("receipt\n");
  auto receipt_body = [&](const std::string& key) {
    return R"({"params":{"printer":"till","job_key":")" + key + R"(","content":")" + receipt +
           R"("}})";
  };
  auto receipt_via_broker = [&] {
    const std::string corr = "k" + std::to_string(++sent);
    testsupport::Publication p{receipt_body(corr), "Bearer tok", "varend/acme/b1/replies/bench",
                               corr};
    const auto t0 = Clock::now();
    if (!svc.Publish("varend/acme/b1/commands/escpos", p, false)) Die("publish failed");
    if (!svc.Next([&](const MqttMessage& m) { return m.correlation == corr; }))
      Die("no answer to a receipt");
    return ms_since(t0);
  };
  auto receipt_direct = [&] {
    const std::string key = "k" + std::to_string(++sent);
    const auto t0 = Clock::now();
    auto a = http[0]->Post("/commands/escpos", "Bearer tok", receipt_body(key));
    if (!a || a->status != 200) Die("HTTP receipt failed");
    return ms_since(t0);
  };
  std::vector<double> receipt_broker, receipt_http;
  std::mt19937 rng(42);
  auto any_hub = [&] { return static_cast<int>(rng() % static_cast<unsigned>(hubs)); };
  auto through_cluster = [&] {
    const std::string corr = "k" + std::to_string(++sent);
    testsupport::Publication p{"{}", "Bearer tok", "varend/acme/h1/replies/bench", corr};
    const auto t0 = Clock::now();
    if (!cluster_svc->Publish("varend/acme/h1/commands/whodis", p, false))
      Die("cluster publish failed");
    if (!cluster_svc->Next([&](const MqttMessage& m) { return m.correlation == corr; }))
      Die("no answer through the cluster");
    return ms_since(t0);
  };
  std::vector<double> broker_one, broker_any, http_one, http_any, via_echo, via_cluster;
  double broker_cpu = 0;
  const int each = commands / rounds;
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = CpuSeconds(broker_pid);
    for (int i = 0; i < each; ++i) broker_one.push_back(through_broker(0));
    for (int i = 0; i < each; ++i) broker_any.push_back(through_broker(any_hub()));
    broker_cpu += CpuSeconds(broker_pid) - cpu0;
    for (int i = 0; i < each; ++i) {
      const std::string corr = "e" + std::to_string(++sent);
      const auto t0 = Clock::now();
      if (!asker.Publish("echo/in", testsupport::Publication{"{}", std::nullopt, "echo/out", corr},
                         false))
        Die("echo publish failed");
      if (!asker.Next([&](const MqttMessage& m) { return m.correlation == corr; })) Die("no echo");
      via_echo.push_back(ms_since(t0));
    }
    if (with_cluster) {
      for (int i = 0; i < each; ++i) via_cluster.push_back(through_cluster());
    }
    for (int i = 0; i < each; ++i) http_one.push_back(direct(0));
    for (int i = 0; i < each; ++i) http_any.push_back(direct(any_hub()));
    for (int i = 0; i < each / 4; ++i) receipt_broker.push_back(receipt_via_broker());
    for (int i = 0; i < each / 4; ++i) receipt_http.push_back(receipt_direct());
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

  std::printf("\nround trip of whodis, %d each way, %d alternating rounds (p50 / p99, ms):\n",
              each * rounds, rounds);
  auto row = [](const char* to, const std::vector<double>& b, const std::vector<double>& h) {
    const double b50 = Percentile(b, 0.5), b99 = Percentile(b, 0.99);
    const double h50 = Percentile(h, 0.5), h99 = Percentile(h, 0.99);
    std::printf("  %-22s broker %.3f / %.3f  direct HTTP %.3f / %.3f  ratio %.2fx / %.2fx\n", to,
                b50, b99, h50, h99, b50 / h50, b99 / h99);
  };
  row("to one hub (b1):", broker_one, http_one);
  const std::string any = "to a random hub of " + std::to_string(hubs) + ":";
  row(any.c_str(), broker_any, http_any);
  std::printf("round trip of a keyed escpos receipt to b1, %zu each way:\n", receipt_http.size());
  row("receipt to b1:", receipt_broker, receipt_http);
  std::printf(
      "  bare answering client through the broker: %.3f / %.3f (%.2fx HTTP to one hub; "
      "the hub b1 through the broker is %.2fx this)\n",
      Percentile(via_echo, 0.5), Percentile(via_echo, 0.99),
      Percentile(via_echo, 0.5) / Percentile(http_one, 0.5),
      Percentile(broker_one, 0.5) / Percentile(via_echo, 0.5));
  if (with_cluster) {
    std::printf(
        "  through the three-node ejabberd cluster (service on node 2, hub on node 1): %.3f / "
        "%.3f (%.2fx HTTP to one hub, %.2fx the hub b1 through Mosquitto)\n",
        Percentile(via_cluster, 0.5), Percentile(via_cluster, 0.99),
        Percentile(via_cluster, 0.5) / Percentile(http_one, 0.5),
        Percentile(via_cluster, 0.5) / Percentile(broker_one, 0.5));
    std::printf("  ejabberd nodes' RSS: %ld, %ld, %ld KiB\n",
                RssKiB(static_cast<pid_t>(cluster.pid(1))),
                RssKiB(static_cast<pid_t>(cluster.pid(2))),
                RssKiB(static_cast<pid_t>(cluster.pid(3))));
  }
  std::printf(
      "\nhub resident memory: connection on (median of %d) %ld KiB, off %ld KiB: %+ld KiB "
      "(%.2fx)\n",
      hubs, Median(rss_on), rss_off, Median(rss_on) - rss_off,
      static_cast<double>(Median(rss_on)) / static_cast<double>(rss_off));
  std::printf(
      "  its own memory (RssAnon) %ld KiB against %ld KiB: %+ld KiB; mapped files "
      "(RssFile: shared code such as libcrypto's) %+ld KiB\n",
      Median(anon_on), anon_off, Median(anon_on) - anon_off, Median(file_on) - file_off);
  const auto [bare_before, bare_after] = BareClientRss(broker);
  std::printf(
      "  a bare libmosquitto client, before connecting and once connected over TLS: %ld KiB, "
      "%ld KiB: %+ld KiB\n",
      bare_before, bare_after, bare_after - bare_before);
  std::printf(
      "broker CPU: %.3f s for %zu commands: %.3f s per 1,000 commands (broker RSS %ld KiB)\n",
      broker_cpu, broker_one.size() + broker_any.size(),
      broker_cpu * 1000.0 / static_cast<double>(broker_one.size() + broker_any.size()),
      RssKiB(broker_pid));

  // The broker restarts (SIGTERM: it saves the sessions; then it starts
  // again): how long until every hub has said "online" again, and how the
  // jittered back-off spreads their arrivals. Each hub's time is the
  // published_at of its first online after the broker went down, read
  // from the live message or, for one that came before the watcher could
  // subscribe, from the retained one.
  //
  // The HTTP connections to the hubs are closed first: libmosquitto's
  // mosquitto_loop waits with select(), which takes no descriptor at or
  // above FD_SETSIZE (1024) and fails with MOSQ_ERR_INVAL at once. With a
  // keep-alive connection to each of 1,000 hubs open, the watcher's new
  // socket got such a number: it hung up in the TLS handshake on every
  // try, which the broker logs as "Client <unknown> disconnected: Protocol
  // error." (its EPROTO for a TLS connection closed without a word).
  http.clear();
  {
    const int next_fd = dup(STDIN_FILENO);
    if (next_fd >= 0) close(next_fd);
    if (next_fd >= FD_SETSIZE)
      Die("descriptor " + std::to_string(next_fd) + " is beyond select()'s FD_SETSIZE (" +
          std::to_string(FD_SETSIZE) + "): the watcher's MQTT client could not run its loop");
  }
  const auto stopped = Clock::now();
  const auto stopped_wall = std::chrono::system_clock::now();
  if (auto st = broker.Restart(); !st) Die(st.error().text());
  const auto listening = Clock::now();
  // The service reconnects as a hub does, while the fleet crowds in.
  std::unique_ptr<MqttClient> watch;
  for (int attempt = 0;; ++attempt) {
    watch = std::make_unique<MqttClient>(MqttClient::Loop::kCaller);
    base::Status st = watch->Connect(broker.port(), broker.ca(), "acme-service",
                                     MqttBroker::Password("acme-service"));
    if (st) st = watch->Subscribe("varend/acme/+/status");
    if (st) break;
    if (attempt == 50) {
      std::system(("tail -n 20 '" + broker.file("mosquitto.log") + "' >&2").c_str());
      Die("the service cannot reconnect: " + st.error().text());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::map<std::string, double> back;  // topic → seconds after the broker went down
  while (static_cast<int>(back.size()) < hubs) {
    auto m = watch->Next(
        [](const MqttMessage& x) { return x.payload.find("\"online\"") != std::string::npos; },
        std::chrono::seconds(120));
    if (!m) Die("only " + std::to_string(back.size()) + " hubs came back online");
    const auto at = m->payload.find("\"published_at\":\"");
    if (at == std::string::npos || m->topic == "varend/acme/off/status") continue;
    auto t = broker::ParseRFC3339(m->payload.substr(at + 16, 24));
    if (!t || *t < stopped_wall || back.count(m->topic)) continue;
    back[m->topic] = std::chrono::duration<double>(*t - stopped_wall).count();
  }
  std::vector<double> arrivals;
  for (const auto& [topic, s] : back) arrivals.push_back(s);
  std::sort(arrivals.begin(), arrivals.end());
  std::map<long, int> per_second;
  for (double a : arrivals) ++per_second[static_cast<long>(a)];
  int peak = 0;
  for (const auto& [sec, n] : per_second) peak = std::max(peak, n);
  std::printf(
      "\nbroker restart: down and listening again in %.2f s; all %d hubs online again %.2f s "
      "after it went down (first %.2f s, median %.2f s); arrivals: %.0f a second on average, %d "
      "in the busiest second\n",
      std::chrono::duration<double>(listening - stopped).count(), hubs, arrivals.back(),
      arrivals.front(), Percentile(arrivals, 0.5),
      static_cast<double>(hubs) / std::max(arrivals.back() - arrivals.front(), 1e-3), peak);
  return 0;
}

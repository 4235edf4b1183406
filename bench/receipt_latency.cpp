// Receipt latency over raw TCP: escpos requests through the hub's HTTP
// endpoint to a fake printer on loopback, side by side in the same run with
// this program's own client connecting and writing the same bytes
// directly. Latency is the time from sending the request (or starting the
// direct connect) to the last byte's arrival at the printer.
//
//   receipt_latency [REQUESTS [CONCURRENCY]]     (defaults: 1000 and 32)
//   HUB_BENCH_BINARY=path/to/hub receipt_latency ...   another build's hub
//
// Starts the `hub` binary it was built with, headless on a free loopback
// port with a private HOME; prints p50 and p99 of both paths and their
// ratio, first sequentially, then with CONCURRENCY clients at once: each
// with a printer of its own (as the direct writes have), and all on one
// printer, whose jobs the hub prints one at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Arrival times of jobs, by the id that opens each job's bytes.
class Arrivals {
 public:
  void Record(const std::string& job) {
    const auto now = Clock::now();
    const std::string id = job.substr(0, job.find('\n'));
    std::lock_guard lock(mu_);
    at_[id] = now;
    cv_.notify_all();
  }
  Clock::time_point Wait(const std::string& id) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return at_.count(id) > 0; });
    auto t = at_[id];
    at_.erase(id);
    return t;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Clock::time_point> at_;
};

// A typical receipt of about 2 KB: header, 40 item lines, totals, cut.
std::string Receipt(const std::string& id) {
  std::string r = id +
                  "\n\x1b@\x1b\x61\x01"
                  "CORNER SHOP\nHigh Street 1\n\x1b\x61\x00";
  for (int i = 0; r.size() < 1900; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%-28s%3d x %7.2f\n", ("Article " + std::to_string(i)).c_str(),
                  i % 3 + 1, 1.25 * (i + 1));
    r += line;
  }
  r += "\x1b\x45\x01TOTAL                 123.45\x1b\x45\x00\n";
  r += std::string("\x1b\x64\x04\x1dV\x00", 6);
  return r;
}

struct Stats {
  double p50_us, p99_us;
};

Stats Percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  return {at(0.50), at(0.99)};
}

bool SendDirect(std::uint16_t port, const std::string& bytes) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::write(s, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(s);
  return ok;
}

struct Client {
  std::uint16_t hub_port;
  std::string printer;
  std::unique_ptr<testsupport::HttpClient> http;

  bool Escpos(const std::string& bytes) {
    const std::string body = base::json::Encode(base::json::Object{
        {"params",
         base::json::Object{{"printer", printer}, {"content", base::base64::Encode(bytes)}}}});
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!http) {
        http = std::make_unique<testsupport::HttpClient>();
        if (!http->Connect("127.0.0.1", hub_port)) return false;
      }
      auto r = http->Post("/commands/escpos", "Bearer bench", body);
      if (!r || !r->keep_alive) http.reset();
      if (r) return r->status == 200 && r->body.find("\"output\":\"Sent\"") != std::string::npos;
    }
    return false;
  }
};

// The fake printers, "bench-0" to "bench-N", and when each job arrived.
struct Printers {
  Arrivals arrivals;
  std::vector<std::unique_ptr<testsupport::FakePrinter>> fakes;
  explicit Printers(int n) {
    for (int i = 0; i < n; ++i)
      fakes.push_back(std::make_unique<testsupport::FakePrinter>(
          [this](const std::string& job) { arrivals.Record(job); }));
  }
  std::string SettingsMembers() const {
    std::string out;
    for (std::size_t i = 0; i < fakes.size(); ++i)
      out += (i ? "," : "") + std::string("\"bench-") + std::to_string(i) +
             R"(":{"ip":"127.0.0.1","port":)" + std::to_string(fakes[i]->port()) + "}";
    return out;
  }
};

// Runs n jobs of each kind over `clients` threads; each thread alternates
// hub and direct jobs so both see the same conditions. Client c prints on
// printer c, or all on printer 0 when shared.
void Run(const char* title, int n, int clients, std::uint16_t hub_port, Printers& printers,
         bool shared = false) {
  Arrivals& arrivals = printers.arrivals;
  std::vector<double> hub_us, direct_us;
  std::mutex mu;
  std::atomic<int> next{0}, failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const int p = shared ? 0 : c % static_cast<int>(printers.fakes.size());
      const std::uint16_t printer_port = printers.fakes[p]->port();
      Client client{hub_port, "bench-" + std::to_string(p), nullptr};
      std::vector<double> h, d;
      for (int i; (i = next++) < n;) {
        const std::string tag = std::string(title) + "-" + std::to_string(i);
        const std::string via_hub = Receipt(tag + "-hub"), direct = Receipt(tag + "-direct");
        auto t0 = Clock::now();
        if (!client.Escpos(via_hub)) ++failures;
        else
          h.push_back(
              std::chrono::duration<double, std::micro>(arrivals.Wait(tag + "-hub") - t0).count());
        t0 = Clock::now();
        if (!SendDirect(printer_port, direct)) ++failures;
        else
          d.push_back(std::chrono::duration<double, std::micro>(arrivals.Wait(tag + "-direct") - t0)
                          .count());
      }
      std::lock_guard lock(mu);
      hub_us.insert(hub_us.end(), h.begin(), h.end());
      direct_us.insert(direct_us.end(), d.begin(), d.end());
    });
  }
  for (auto& t : threads) t.join();
  const Stats hs = Percentiles(hub_us), ds = Percentiles(direct_us);
  std::printf(
      "%-12s %5d jobs x2, %2d clients | hub p50 %8.1f us  p99 %8.1f us | direct p50 %7.1f us  p99 "
      "%7.1f us | ratio p50 %5.1fx  p99 %5.1fx | failures %d\n",
      title, n, clients, hs.p50_us, hs.p99_us, ds.p50_us, ds.p99_us, hs.p50_us / ds.p50_us,
      hs.p99_us / ds.p99_us, failures.load());
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 32;
  Printers printers(clients);
  testsupport::TempDir home;
  testsupport::WriteAll(home / ".zanto_config.json",
                        R"({"company_slug":"b","hub_id":"b","hub_token":"bench",)"
                        R"("socket_printers":{)" +
                            printers.SettingsMembers() + "}}");
  std::uint16_t port = 0;
  // HUB_BENCH_BINARY runs another build's hub under the same client (an A/B
  // of two versions); by default the hub built with this program.
  const char* other = std::getenv("HUB_BENCH_BINARY");
  auto hub = testsupport::StartHeadless(other ? other : HUB_BINARY,
                                        {{"HOME", home.path().string()}}, home / "stderr.log",
                                        &port);
  if (!hub->WaitListening(port)) {
    std::fprintf(stderr, "hub did not start:\n%s", hub->Stderr().c_str());
    return 1;
  }
  std::printf("receipt of %zu bytes\n", Receipt("warmup-000").size());
  // A shop's settings file is old. One written within the last 3 seconds
  // is read whole on every request, as a change may hide behind its time
  // stamps; the measured phases start once this one has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  Run("warm-up", 50, 1, port, printers);
  Run("sequential", n, 1, port, printers);
  Run("concurrent", n, clients, port, printers);
  Run("one printer", n, clients, port, printers, true);
  return 0;
}

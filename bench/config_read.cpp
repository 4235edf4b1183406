// The configuration file's read cost.
//
//   config_read [PINGS]     (default 2000)
//
// 1. Decoding: config::Decode on files of 1,000, 10,000 and 100,000 aliases,
//    time per entry, side by side in the same run with Boost.JSON's own
//    document parse of the same text (a general linear parser).
// 2. Requests: two `hub` processes (the binary it was built with), headless
//    on loopback with private homes, one with a file of 20,000 aliases and
//    one with a file holding only the credentials, both written more than
//    the store's settling time (3 s) before; PINGS `ping` requests on one
//    kept-alive connection to each, alternately, and as many refused ones
//    (wrong token, 401; new connection each). Prints p50 and p99 of both
//    and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/json/parse.hpp>

#include "config/config.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string AliasFile(int n) {
  config::ConfigData c;
  c.CompanySlug = "b";
  c.HubID = "b";
  c.HubToken = "bench";
  for (int i = 0; i < n; ++i) {
    c.PrinterAliases["alias-" + std::to_string(i)] = "printer-" + std::to_string(i % 17);
  }
  return config::Encode(c);
}

// The best of several runs of fn, in nanoseconds.
template <typename F>
double BestNs(int runs, F&& fn) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  return best;
}

void Decoding() {
  std::printf("decoding (best of 5, ns per entry)\n");
  for (int n : {1000, 10000, 100000}) {
    const std::string text = AliasFile(n);
    std::size_t sink = 0;
    const double ours = BestNs(5, [&] { sink += config::Decode(text)->PrinterAliases.size(); });
    const double peer = BestNs(5, [&] { sink += boost::json::parse(text).as_object().size(); });
    std::printf("  %6d entries (%7zu bytes) | Decode %7.0f ns | boost::json %7.0f ns | ratio %4.2f",
                n, text.size(), ours / n, peer / n, ours / peer);
    std::printf("%s\n", sink == 0 ? " (no entries?)" : "");
  }
}

struct Percentiles {
  double p50, p99;
};

Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  return {at(0.50), at(0.99)};
}

struct Hub {
  Hub(const std::string& config_text, const char* name)
      : process(testsupport::StartHeadless(HUB_BINARY, {{"HOME", Home(config_text)}},
                                           home / "stderr.log", &port)) {
    if (!process->WaitListening(port)) {
      std::fprintf(stderr, "hub %s did not start:\n%s", name, process->Stderr().c_str());
      std::exit(1);
    }
  }
  std::string Home(const std::string& text) {
    testsupport::WriteAll(home / ".zanto_config.json", text);
    return home.path().string();
  }
  // Microseconds for one request; exits when the answer is not the expected.
  // A new connection when the hub closed the last one (it does after a 401),
  // made before the clock starts.
  double Time(const char* token, int want) {
    if (!http) {
      http = std::make_unique<testsupport::HttpClient>();
      if (!http->Connect("127.0.0.1", port)) std::exit(1);
    }
    const auto t0 = Clock::now();
    auto r = http->Post("/commands/ping", token, "{}");
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!r || !r->keep_alive) http.reset();
    if (!r || r->status != want) {
      std::fprintf(stderr, "unexpected answer %d\n", r ? r->status : -1);
      std::exit(1);
    }
    return us;
  }

  testsupport::TempDir home;
  std::uint16_t port = 0;
  std::unique_ptr<testsupport::HubProcess> process;
  std::unique_ptr<testsupport::HttpClient> http;
};

void Requests(int pings) {
  Hub big(AliasFile(20000), "with 20,000 aliases");
  Hub small(AliasFile(0), "with the credentials only");
  // Within seconds of a write the hub reads the file again at each request
  // to tell versions apart (see config.h); measure the steady state after.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  for (const auto& [title, token, status] :
       {std::tuple{"ping", "Bearer bench", 200}, std::tuple{"refused", "Bearer wrong", 401}}) {
    std::vector<double> b, s;
    for (int i = 0; i < pings; ++i) {
      b.push_back(big.Time(token, status));
      s.push_back(small.Time(token, status));
    }
    const Percentiles pb = Of(b), ps = Of(s);
    std::printf(
        "%-8s x%d | 20,000 aliases p50 %7.1f us p99 %7.1f us | credentials only p50 %7.1f us p99 "
        "%7.1f us | ratio p50 %4.2f p99 %4.2f\n",
        title, pings, pb.p50, pb.p99, ps.p50, ps.p99, pb.p50 / ps.p50, pb.p99 / ps.p99);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int pings = argc > 1 ? std::atoi(argv[1]) : 2000;
  Decoding();
  Requests(pings);
  return 0;
}

// Reading a command's body: the hub's JSON reader (base::json::Parse, which
// mends invalid characters inside strings before it parses) side by side in
// the same run with boost::json::parse on the same text, the library the
// reader builds on, which refuses such text and builds its own tree: the
// floor for the reader.
//
//   json_body [RUNS [PAYLOAD_KB]]     (defaults: 41 and 1024)
//
// Bodies: a print request with a base64 payload of PAYLOAD_KB kilobytes and
// a few parameters, once as valid UTF-8 and once with one invalid byte in a
// parameter (only the hub's reader accepts that one; Boost.JSON is timed on
// the valid body there too, as the peer's best case). Runs alternate between
// the two readers; prints the median time of each and the ratio hub/peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "base/json.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Body(std::size_t payload_kb, bool invalid_byte) {
  std::string payload;
  payload.reserve(payload_kb * 1024);
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < payload_kb * 1024; ++i) payload += kB64[(i * 7 + i / 64) % 64];
  std::string name = invalid_byte ? std::string("Caf\xe9 till") : std::string("Cafe till");
  return R"({"params":{"name":")" + name +
         R"(","text":false,"align":"center","copies":2},"payload":")" + payload + R"("})";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double Micros(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
  const std::size_t kb = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2])))
                                  : 1024;
  const std::string valid = Body(kb, false);
  const std::string mended = Body(kb, true);

  std::printf("body of %zu bytes, %d runs each, medians\n", valid.size(), runs);
  std::printf("%-28s %12s %12s %8s\n", "body", "hub us", "boost us", "ratio");
  for (const auto& [label, text] :
       {std::pair<const char*, const std::string*>{"valid UTF-8", &valid},
        {"one invalid byte (mended)", &mended}}) {
    std::vector<double> hub, peer;
    std::size_t sink = 0;
    for (int r = 0; r < runs; ++r) {
      hub.push_back(Micros([&] {
        auto v = base::json::Parse(*text);
        if (!v || !v->is_object()) std::abort();
        sink += v->as_object().size();
      }));
      peer.push_back(Micros([&] {
        auto v = boost::json::parse(valid);
        sink += v.as_object().size();
      }));
    }
    const double h = Median(hub), p = Median(peer);
    std::printf("%-28s %12.2f %12.2f %8.2f\n", label, h, p, h / p);
    if (sink == 0) std::puts("");
  }
  return 0;
}

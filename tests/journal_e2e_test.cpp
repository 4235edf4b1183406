// Job records end to end on the real `hub` binary: a job key prints once
// however often and however concurrently it is sent, also across kill -9
// and restarts; the journal keeps within its bounds; reprint prints a kept
// payload again; the envelope carries the job when asked.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "base/base64.h"
#include "support/eventually.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using ::testing::HasSubstr;
using testsupport::CommandAnswer;
using testsupport::FakePrinter;

// JSON numbers read back as doubles.
std::int64_t Int(const Value& v) { return static_cast<std::int64_t>(v.as_double()); }

std::int64_t IdOf(const CommandAnswer& a) { return a.job ? Int(a.job->as_object().at("id")) : 0; }

class Journal : public ::testing::Test {
 protected:
  // The settings: socket printer "till" behind the fake printer, and
  // members (more settings, may be empty).
  void Start(const std::string& members = "") {
    std::uint16_t p = 0;
    hub = testsupport::StartHeadlessHub(HUB_BINARY, home.path(),
                                        R"("socket_printers":{"till":{"ip":"127.0.0.1","port":)" +
                                            std::to_string(printer.port()) + "}" + extra_printers +
                                            "}" + (members.empty() ? "" : "," + members),
                                        {}, &p);
    port = p;
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }
  base::Result<CommandAnswer> Call(const std::string& command, const base::json::Object& params) {
    return testsupport::CallCommand(port, "tok", command, params);
  }
  base::Result<CommandAnswer> Receipt(const std::string& text, const std::string& key = "",
                                      const std::string& to = "till") {
    base::json::Object params{{"printer", Value(to)},
                              {"content", Value(base::base64::Encode(text))}};
    if (!key.empty()) params.emplace("job_key", Value(key));
    return Call("escpos", params);
  }
  // Each line of the journal file, parsed.
  std::vector<Value> JournalLines() {
    std::ifstream in(home.path() / ".zanto_jobs.journal");
    std::vector<Value> out;
    for (std::string line; std::getline(in, line);) {
      auto v = base::json::Parse(line);
      EXPECT_TRUE(v && v->is_object()) << line;
      if (v) out.push_back(*v);
    }
    return out;
  }

  testsupport::TempDir home;
  FakePrinter printer;
  std::string extra_printers;  // more socket printers: ,"name":{...}
  std::uint16_t port = 0;
  std::unique_ptr<testsupport::HubProcess> hub;
};

// Twenty requests with one key at once: one receipt printed, every caller
// answered what the first was answered, with the same job.
TEST_F(Journal, TwentyConcurrentRequestsWithOneKeyPrintOnce) {
  Start();
  std::vector<std::future<base::Result<CommandAnswer>>> calls;
  for (int i = 0; i < 20; ++i) {
    calls.push_back(
        std::async(std::launch::async, [this] { return Receipt("once\n", "order-1"); }));
  }
  std::set<std::int64_t> ids;
  for (auto& c : calls) {
    auto a = c.get();
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->output, Value("Sent"));
    EXPECT_EQ(a->error, "");
    ASSERT_TRUE(a->job);
    EXPECT_EQ(a->job->as_object().at("state"), Value("sent"));
    ids.insert(IdOf(*a));
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(printer.JobsBeforeMarker(), std::vector<std::string>{"once\n"});

  // The same key for other content, or another printer, is refused.
  auto other = Receipt("twice\n", "order-1");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->error, R"(job key "order-1" was used for another job)");
  EXPECT_THAT(printer.JobsBeforeMarker(), ::testing::Not(::testing::Contains("twice\n")));

  // The record, by key and by id, and in the list.
  auto by_key = Call("job_status", {{"job_key", Value("order-1")}});
  ASSERT_TRUE(by_key);
  const auto& rec = by_key->output.as_object();
  EXPECT_EQ(Int(rec.at("id")), *ids.begin());
  EXPECT_EQ(rec.at("state"), Value("sent"));
  EXPECT_EQ(rec.at("road"), Value("socket"));
  EXPECT_EQ(rec.at("destination"), Value(printer.address()));
  EXPECT_EQ(Int(rec.at("size")), 5);
  auto listed = Call("list_jobs", {{"printer", Value("till")}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->output.as_array().size(), 1u);
  EXPECT_EQ(listed->output.as_array()[0], by_key->output);
}

// A printer that is off refuses the connection: no byte went out, so the
// same keys print once it is back (the service sends the same key on every
// retry), and once only.
TEST_F(Journal, KeysThatFailedWithNothingSentPrintOnceThePrinterIsBack) {
  // A bound port that does not listen: connects to it are refused.
  const int off = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(off, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(off, reinterpret_cast<sockaddr*>(&a), &len), 0);
  extra_printers = R"(,"door":{"ip":"127.0.0.1","port":)" + std::to_string(ntohs(a.sin_port)) + "}";
  Start();
  const auto key = [](int i) { return "door-" + std::to_string(i); };
  const auto text = [](int i) { return "receipt " + std::to_string(i) + "\n"; };
  std::set<std::int64_t> first_ids;
  for (int i = 0; i < 10; ++i) {
    auto r = Receipt(text(i), key(i), "door");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_THAT(r->error, HasSubstr("Connection refused")) << i;
    first_ids.insert(IdOf(*r));
  }
  ::close(off);
  auto moved = Call("add_socket_printer", {{"name", Value("door")},
                                           {"ip", Value("127.0.0.1")},
                                           {"port", Value(std::int64_t{printer.port()})}});
  ASSERT_TRUE(moved && moved->error.empty()) << (moved ? moved->error : moved.error().text());
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10; ++i) {
      auto r = Receipt(text(i), key(i), "door");
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->error, "") << round << " " << i;
      EXPECT_EQ(r->output, Value("Sent")) << round << " " << i;
      EXPECT_FALSE(first_ids.contains(IdOf(*r))) << i;
    }
  }
  std::map<std::string, int> prints;
  for (const std::string& job : printer.JobsBeforeMarker()) ++prints[job];
  for (int i = 0; i < 10; ++i) EXPECT_EQ(prints[text(i)], 1) << text(i);
  // The retry names the job it retries.
  auto status = Call("job_status", {{"job_key", Value(key(0))}});
  ASSERT_TRUE(status);
  EXPECT_TRUE(first_ids.contains(Int(status->output.as_object().at("retry_of"))));
}

// Without job_key or wait the envelope is as it always was; the job is
// recorded all the same.
TEST_F(Journal, APlainRequestAnswersNoJobButIsRecorded) {
  Start();
  auto a = Receipt("plain\n");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->output, Value("Sent"));
  EXPECT_FALSE(a->job);
  auto listed = Call("list_jobs", {});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->output.as_array().size(), 1u);
  EXPECT_EQ(listed->output.as_array()[0].as_object().at("state"), Value("sent"));

  auto bad = Receipt("x", std::string(129, 'k'));
  ASSERT_TRUE(bad);
  EXPECT_THAT(bad->error, HasSubstr("invalid job_key"));
  auto missing = Call("job_status", {{"id", Value(std::int64_t{99})}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error, "no job with id 99");
}

// A wait follows a socket printer through its status after the job: a
// printer that answers all is well makes the job printed; one that never
// answers leaves it sent, since nothing confirmed it.
TEST_F(Journal, AWaitConfirmsAJobOnlyWhenThePrinterAnswers) {
  testsupport::StatusPrinter answering;
  testsupport::StatusPrinter silent({}, true);
  const auto entry = [](const char* name, std::uint16_t p) {
    return std::string(",\"") + name + R"(":{"ip":"127.0.0.1","port":)" + std::to_string(p) + "}";
  };
  extra_printers = entry("checked", answering.port()) + entry("mute", silent.port());
  Start();
  for (const auto& [to, state] :
       std::vector<std::pair<std::string, std::string>>{{"checked", "printed"}, {"mute", "sent"}}) {
    SCOPED_TRACE(to);
    auto a = Call("escpos", {{"printer", Value(to)},
                             {"content", Value(base::base64::Encode("w\n"))},
                             {"wait", Value(5.0)}});
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->output, Value("Sent"));
    ASSERT_TRUE(a->job);
    EXPECT_EQ(a->job->as_object().at("state"), Value(state));
  }
}

// Reprint prints the kept payload again, as a new job linked to the old.
TEST_F(Journal, ReprintPrintsTheKeptPayloadAgain) {
  Start();
  auto first = Receipt("again\n", "r-1");
  ASSERT_TRUE(first);
  const std::int64_t id = IdOf(*first);
  auto again = Call("reprint", {{"id", Value(id)}});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->output, Value("Sent"));
  EXPECT_EQ(printer.JobsBeforeMarker(), (std::vector<std::string>{"again\n", "again\n"}));
  auto listed = Call("list_jobs", {});
  ASSERT_TRUE(listed);
  const auto& newest = listed->output.as_array().at(0).as_object();
  EXPECT_EQ(Int(newest.at("reprint_of")), id);
  EXPECT_EQ(newest.at("printer"), Value("till"));

  // A job whose payload is not kept cannot be reprinted.
  auto none = Call("reprint", {{"id", Value(std::int64_t{42})}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->error, "no job with id 42");
}

// kill -9 at random points during 1,000 keyed jobs, a restart after each,
// and every key retried at the end: no receipt printed twice, every line of
// the journal parses, every job ends in a final state.
TEST_F(Journal, KilledAtRandomPointsNoKeyedJobPrintsTwice) {
  constexpr int kJobs = 1000;
  constexpr int kKills = 5;
  const auto seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<int> kill_at;
  for (int k = 0; k < kKills; ++k)
    kill_at.push_back(std::uniform_int_distribution<int>(20, kJobs - 20)(rng));
  std::sort(kill_at.begin(), kill_at.end());
  const auto text = [](int i) { return "receipt " + std::to_string(i) + "\n"; };
  const auto key = [](int i) { return "key-" + std::to_string(i); };

  std::atomic<int> next{0};
  for (int round = 0; round <= kKills; ++round) {
    Start();
    std::atomic<bool> dead{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&] {
        while (!dead) {
          const int i = next++;
          if (i >= kJobs) return;
          if (!Receipt(text(i), key(i))) return;  // the hub was killed under it
        }
      });
    }
    if (round < kKills) {
      while (next < kill_at[round] && next < kJobs) std::this_thread::yield();
      hub->Signal(SIGKILL);
      dead = true;
      ASSERT_TRUE(hub->Wait());
    }
    for (auto& t : clients) t.join();
    if (round == kKills) break;
  }
  // Every key once more: a job that was printed answers what it answered,
  // one that was cut off says so and prints nothing.
  std::map<std::string, std::string> last;
  for (int i = 0; i < kJobs; ++i) {
    auto a = Receipt(text(i), key(i));
    ASSERT_TRUE(a) << a.error().text();
    if (a->error.empty()) {
      EXPECT_EQ(a->output, Value("Sent")) << i;
    } else {
      EXPECT_THAT(a->error, HasSubstr("was cut off while sending")) << i;
    }
    last[text(i)] = a->error;
  }
  hub->Signal(SIGTERM);
  ASSERT_TRUE(hub->Wait());
  const auto cut_off =
      std::ranges::count_if(last, [](const auto& kv) { return !kv.second.empty(); });
  std::cout << "kills at " << kill_at[0] << ".." << kill_at.back() << ", " << cut_off
            << " jobs cut off while sending\n";

  std::map<std::string, int> prints;
  for (const std::string& job : printer.JobsBeforeMarker()) ++prints[job];
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_LE(prints[text(i)], 1) << text(i);
    if (last[text(i)].empty()) {
      EXPECT_EQ(prints[text(i)], 1) << text(i);
    }
  }
  // The last line of an id is its record.
  std::map<std::int64_t, std::string> states;
  for (const Value& line : JournalLines()) {
    const auto& o = line.as_object();
    if (o.contains("format")) continue;  // the header
    states[Int(o.at("id"))] = o.at("state").as_string();
  }
  EXPECT_GE(states.size(), static_cast<std::size_t>(kJobs));
  for (const auto& [id, s] : states) {
    EXPECT_TRUE(s == "sent" || s == "failed" || s == "unknown") << id << " " << s;
  }
}

// A journal damaged while the hub was stopped (a garbage line and NULs in
// the middle) costs only those lines: every key still answers and prints
// nothing again. One emptied later still hands out no id twice.
TEST_F(Journal, ADamagedOrEmptiedJournalPrintsNoKeyTwiceAndReusesNoId) {
  Start();
  const auto text = [](int i) { return "receipt " + std::to_string(i) + "\n"; };
  const auto key = [](int i) { return "dmg-" + std::to_string(i); };
  std::int64_t last_id = 0;
  for (int i = 0; i < 10; ++i) {
    auto r = Receipt(text(i), key(i));
    ASSERT_TRUE(r && r->error.empty()) << (r ? r->error : r.error().text());
    last_id = std::max(last_id, IdOf(*r));
  }
  hub->Signal(SIGTERM);
  ASSERT_TRUE(hub->Wait());
  const fs::path file = home.path() / ".zanto_jobs.journal";
  std::string content;
  {
    std::ifstream in(file, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  // After the header and three records: a line of garbage and one of NULs.
  std::size_t at = 0;
  for (int n = 0; n < 4; ++n) at = content.find('\n', at) + 1;
  content.insert(at, "garbage\n" + std::string(64, '\0') + "\n");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;

  Start();
  for (int i = 0; i < 10; ++i) {
    auto r = Receipt(text(i), key(i));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->output, Value("Sent")) << i;
    EXPECT_LE(IdOf(*r), last_id) << i;  // the earlier job's answer
  }
  EXPECT_THAT(hub->Stderr(), HasSubstr("WARN Job journal lines set aside"));
  hub->Signal(SIGTERM);
  ASSERT_TRUE(hub->Wait());
  std::ofstream(file, std::ios::binary | std::ios::trunc);  // emptied
  Start();
  auto after = Receipt("after\n", "dmg-after");
  ASSERT_TRUE(after && after->error.empty());
  EXPECT_GT(IdOf(*after), last_id);
  std::map<std::string, int> prints;
  for (const std::string& job : printer.JobsBeforeMarker()) ++prints[job];
  for (int i = 0; i < 10; ++i) EXPECT_EQ(prints[text(i)], 1) << text(i);
}

// After 100,000 jobs the journal holds its bounds: the last 10,000
// records and the payloads of the last 200 jobs, the file within twice its
// live size.
TEST_F(Journal, RetentionHoldsAfterAHundredThousandJobs) {
  constexpr int kJobs = 100000;
  constexpr int kClients = 4;
  for (int c = 0; c < kClients; ++c) {
    extra_printers += ",\"dev" + std::to_string(c) + R"(":{"dev":")" +
                      (home.path() / ("dev" + std::to_string(c))).string() + "\"}";
  }
  Start();
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      testsupport::HttpClient http;
      if (!http.Connect("127.0.0.1", port)) return void(++failures);
      for (int i = c; i < kJobs; i += kClients) {
        const std::string body =
            R"({"params":{"printer":"dev)" + std::to_string(c) + R"(","content":")" +
            base::base64::Encode("receipt " + std::to_string(i) + "\n") + R"("}})";
        auto r = http.Post("/commands/escpos", "Bearer tok", body);
        if (!r || r->status != 200 || r->body.find(R"("output":"Sent")") == std::string::npos) {
          ++failures;
          return;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(failures, 0);

  const auto id = [](int n) { return Value(static_cast<std::int64_t>(n)); };
  auto oldest_kept = Call("job_status", {{"id", id(kJobs - 9999)}});
  ASSERT_TRUE(oldest_kept);
  EXPECT_EQ(oldest_kept->error, "");
  auto dropped = Call("job_status", {{"id", id(kJobs - 10000)}});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->error, "no job with id " + std::to_string(kJobs - 10000));
  auto old_payload = Call("reprint", {{"id", id(kJobs - 200)}});
  ASSERT_TRUE(old_payload);
  EXPECT_EQ(old_payload->error, "payload of job " + std::to_string(kJobs - 200) + " is not kept");

  // Payload files are written and removed by the journal's flusher, within
  // about a second.
  std::uint64_t kept_bytes = 0;
  std::size_t kept = 0;
  EXPECT_TRUE(testsupport::Eventually([&] {
    kept = 0;
    kept_bytes = 0;
    std::error_code ec;  // a file may go while it is counted
    for (const auto& f : fs::directory_iterator(home.path() / ".zanto_jobs.payloads", ec)) {
      const auto size = f.file_size(ec);
      if (ec) continue;
      ++kept;
      kept_bytes += size;
    }
    return kept == 200;
  })) << kept;
  std::size_t live = 0;
  std::set<std::int64_t> ids;
  for (const Value& line : JournalLines()) {
    if (line.as_object().contains("id")) ids.insert(Int(line.as_object().at("id")));
  }
  const auto file = fs::file_size(home.path() / ".zanto_jobs.journal");
  for (std::int64_t i : ids) live += i > kJobs - 10000;
  EXPECT_EQ(live, 10000u);
  // One record's line is about 300 bytes: 10,000 of them, at most twice
  // over before the file is compacted, and a little more.
  EXPECT_LT(file, 2 * 10000 * 400u);
  std::cout << "after " << kJobs << " jobs: journal " << file << " bytes, " << ids.size()
            << " ids in the file, payloads " << kept << " files, " << kept_bytes << " bytes\n";
}

}  // namespace

// End-to-end: the information and printer-management commands of the real
// `hub` binary, with a private CUPS server and SANE's test scanner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "support/cups_server.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {
using base::json::Encode;
using base::json::Value;
using ::testing::HasSubstr;
using testsupport::HttpClient;
using testsupport::ReadAll;
using testsupport::TempDir;

// Runs the hub as a separate process in a temporary home and checks what its HTTP commands answer,
// what it logs and what it leaves in its configuration file. A test first prepares env and any
// files in home, then calls Start(), which launches the process and fills in port; the Output()
// helpers depend on that port. The tests compare answers as compact JSON text, so null, an empty
// list and an empty string count as different results.
class CommandsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only SANE's test backend: no scanner search may leave this machine.
    std::filesystem::create_directory(home / "sane");
    testsupport::WriteAll(home / "sane/dll.conf", "test\n");
    // HOME keeps the configuration file inside the temporary directory, and CUPS_SERVER names a
    // socket nobody creates, so a test that starts no CUPS server does not reach the machine's
    // own. Tests change entries before Start(); a running process would not see later edits.
    env = {{"HOME", home.path().string()},
           {"HUB_TOKEN", "tok"},
           {"HUB_ID", "h1"},
           {"COMPANY_SLUG", "acme"},
           {"SANE_CONFIG_DIR", (home / "sane").string()},
           {"CUPS_SERVER", (home / "no-cups.sock").string()}};
  }
  // Each run gets its own stderr file through the counter. A failed assertion here leaves only
  // this helper, not the test that called it.
  void Start() {
    hub = testsupport::StartHeadless(HUB_BINARY, env,
                                     home / ("stderr-" + std::to_string(++runs) + ".log"), &port);
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }
  // The command's "output" (and "error" when present) as compact JSON.
  std::string Output(HttpClient& c, const std::string& cmd, const std::string& params = "{}",
                     std::string* error = nullptr) {
    // params is pasted in unescaped, so it must already be valid JSON text.
    auto r = c.Post("/commands/" + cmd, "Bearer tok", R"({"params":)" + params + "}");
    EXPECT_TRUE(r && r->status == 200);
    if (!r) return "";
    auto env_json = base::json::Parse(r->body);
    EXPECT_TRUE(env_json) << r->body;
    const auto& o = env_json->as_object();
    // Without an "error" member the string is cleared, so a caller can reuse one variable across
    // calls.
    if (error) *error = o.count("error") ? o.at("error").as_string() : "";
    return Encode(o.at("output"));
  }
  // Opens a new connection for each call; the other overload lets a caller keep one open.
  std::string Output(const std::string& cmd, const std::string& params = "{}") {
    HttpClient c;
    EXPECT_TRUE(c.Connect("127.0.0.1", port));
    return Output(c, cmd, params);
  }

  // Members are destroyed in reverse order, so the process handle goes before the directory its
  // files live in.
  TempDir home;
  std::map<std::string, std::string> env;
  int runs = 0;
  std::uint16_t port = 0;
  std::unique_ptr<testsupport::HubProcess> hub;
};

TEST_F(CommandsE2E, DiscoveryWithRealCupsAndSane) {
  testsupport::CupsServer cups;
  ASSERT_TRUE(cups.Start(home / "cups"));
  env["CUPS_SERVER"] = cups.socket();
  Start();
  // A server without queues: the query ran and found nothing.
  EXPECT_EQ(Output("devices"), "null");

  // The queues only have to exist: no job is sent, so nothing needs to listen on this port.
  std::uint16_t unused = testsupport::FreePort();
  ASSERT_TRUE(cups.AddQueue("Office_Laser", "socket://127.0.0.1:" + std::to_string(unused)));
  ASSERT_TRUE(cups.AddQueue("Bar", "socket://127.0.0.1:" + std::to_string(unused)));
  // Names come back sorted, not in the order the queues were added.
  EXPECT_EQ(Output("devices"), R"(["Bar","Office_Laser"])");
  EXPECT_EQ(Output("scanners"), R"(["test:0","test:1"])");
  EXPECT_EQ(Output("devices_info"),
            R"({"printers":["Bar","Office_Laser"],"scanners":["test:0","test:1"]})");
  EXPECT_THAT(Output("ip_info"), HasSubstr("lo:"));
  EXPECT_EQ(Output("ip_info"), Output("ip_stats"));

  // With the server gone the answer is an empty list, unlike the null of a query that succeeded
  // and found no queues.
  cups.Stop();
  EXPECT_EQ(Output("devices"), "[]");
}

TEST_F(CommandsE2E, MissingProgramsGiveEmptyAnswers) {
  // The directory is never created, so a program looked up through PATH is not found.
  env["PATH"] = (home / "empty-bin").string();
  Start();
  EXPECT_EQ(Output("devices_info"), R"({"printers":[],"scanners":[]})");
  EXPECT_EQ(Output("scanners"), "[]");
  EXPECT_EQ(Output("ip_info"), R"("")");
  EXPECT_EQ(Output("whodis"), R"("h1")");
}

TEST_F(CommandsE2E, ConcurrentChangesOverHttpAllLand) {
  Start();
  constexpr int kClients = 8, kEach = 12;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < kClients; ++t) {
    // t is captured by value because the loop changes it while threads run; the references stay
    // valid because of the join below.
    clients.emplace_back([&, t] {
      HttpClient c;
      if (!c.Connect("127.0.0.1", port)) {
        ++failures;
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        std::string n = std::to_string(t) + "-" + std::to_string(i);
        std::string err;
        auto check = [&](const std::string& cmd, const std::string& params) {
          if (Output(c, cmd, params, &err) != "true" || !err.empty()) ++failures;
        };
        check("add_socket_printer", R"({"name":"s)" + n + R"(","ip":"127.0.0.1","port":9100})");
        check("add_smb_printer",
              R"({"name":"m)" + n + R"(","server":"127.0.0.1","share":"POS","password":"pw"})");
        check("set_printer_alias", R"({"alias":"a)" + n + R"(","printer":"s)" + n + R"("})");
        // Odd steps undo their own additions, mixing removals with other clients' additions.
        if (i % 2) {
          check("remove_socket_printer", R"({"name":"s)" + n + R"("})");
          check("remove_smb_printer", R"({"name":"m)" + n + R"("})");
          check("remove_printer_alias", R"({"alias":"a)" + n + R"("})");
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failures, 0);

  auto file = base::json::Parse(ReadAll(home / ".zanto_config.json"));
  ASSERT_TRUE(file);
  const auto& o = file->as_object();
  for (const char* key : {"socket_printers", "smb_printers", "printer_aliases"}) {
    ASSERT_TRUE(o.count(key)) << key;
    const auto& m = o.at(key).as_object();
    // 8 clients times 12 steps is 96 additions per map; the odd half is removed, leaving 48. A
    // lost update would change the count.
    EXPECT_EQ(m.size(), size_t{kClients * kEach / 2}) << key;
    for (int t = 0; t < kClients; ++t)
      for (int i = 0; i < kEach; i += 2) {
        // Client 3 at step 4, for example, must leave s3-4, m3-4 and a3-4, one in each map.
        std::string n = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(m.count("s" + n) || m.count("m" + n) || m.count("a" + n)) << key << n;
      }
  }
  // The file keeps the passwords for printing; the list answer does not show them.
  EXPECT_THAT(ReadAll(home / ".zanto_config.json"), HasSubstr(R"("password":"pw")"));
  EXPECT_THAT(Output("list_smb_printers"), ::testing::Not(HasSubstr("pw")));
  EXPECT_THAT(hub->Stderr(), ::testing::Not(HasSubstr("pw")));
}

TEST_F(CommandsE2E, AFileThatDoesNotParseIsSetAsideNotLost) {
  // This is well-formed JSON, but the port is a string where the hub itself writes a number, as
  // the file expected below shows.
  const std::string broken = R"({"hub_token":"old","socket_printers":{"Bar":{"port":"9100"}}})";
  testsupport::WriteAll(home / ".zanto_config.json", broken);
  Start();
  EXPECT_EQ(Output("list_socket_printers"), "{}");
  // Said in the log at the first read, not only when a change sets it aside.
  EXPECT_THAT(hub->Stderr(), HasSubstr("ERROR Configuration file does not parse path="));
  EXPECT_THAT(hub->Stderr(), ::testing::Not(HasSubstr("set aside")));
  EXPECT_EQ(Output("add_socket_printer", R"({"name":"Till","ip":"127.0.0.1","port":9100})"),
            "true");
  // Nothing from the old file is carried over: neither hub_token nor Bar appears beside the new
  // printer.
  EXPECT_EQ(ReadAll(home / ".zanto_config.json"),
            R"({"socket_printers":{"Till":{"ip":"127.0.0.1","port":9100}}})");
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.path())) {
    // The name ends in a part the test does not predict, so it matches by prefix and then compares
    // the content with the original text.
    if (e.path().filename().string().starts_with(".zanto_config.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(ReadAll(e.path()), broken);
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_THAT(hub->Stderr(), HasSubstr("ERROR Configuration file set aside"));
}

}  // namespace

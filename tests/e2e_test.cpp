// End-to-end: the real `hub` binary, headless, on a loopback port with a
// private HOME, driven over HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <regex>

#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {
using ::testing::HasSubstr;
using testsupport::FreePort;
using testsupport::HttpClient;
using testsupport::HubProcess;
using testsupport::TempDir;

class HubE2E : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& json) {
    testsupport::WriteAll(home / ".zanto_config.json", json);
  }
  std::unique_ptr<HubProcess> Run(std::vector<std::string> args,
                                  std::map<std::string, std::string> extra_env = {}) {
    std::map<std::string, std::string> env{{testsupport::kHomeVariable, home.path().string()}};
    for (auto& [k, v] : extra_env) env.insert_or_assign(k, v);
    std::string log = "stderr-" + std::to_string(++runs) + ".log";
    return std::make_unique<HubProcess>(HUB_BINARY, args, env, home / log);
  }
  // Starts the hub headless on a free port with credentials in the file.
  void StartServing() {
    hub = testsupport::StartHeadlessHub(HUB_BINARY, home.path(), "", {}, &port);
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }
  testsupport::HttpResponse Post(const std::string& path, const std::string& auth,
                                 const std::string& body) {
    HttpClient c;
    EXPECT_TRUE(c.Connect("127.0.0.1", port));
    auto r = c.Post(path, auth, body);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : testsupport::HttpResponse{};
  }

  TempDir home;
  int runs = 0;
  std::uint16_t port = 0;
  std::unique_ptr<HubProcess> hub;
};

// Status 1, or under systemd (INVOCATION_ID set) 78, which the service's
// unit does not restart; the same line either way.
TEST_F(HubE2E, MissingCredentialsExitWithStatusOneOrUnderSystemd78) {
  port = FreePort();
  struct Case {
    std::map<std::string, std::string> env;
    int status;
    const char* missing;
  };
  // Started without a terminal, as a service is: the message points at the
  // service's environment file.
  for (const auto& c : std::vector<Case>{
           {{}, 1, "COMPANY_SLUG, HUB_ID and HUB_TOKEN are missing."},
           {{{"COMPANY_SLUG", "acme"}, {"HUB_ID", "h1"}}, 1, "HUB_TOKEN is missing."},
           {{{"HUB_TOKEN", "t"}}, 1, "COMPANY_SLUG and HUB_ID are missing."},
           {{{"INVOCATION_ID", ""}}, 1, "COMPANY_SLUG, HUB_ID and HUB_TOKEN are missing."},
           {{{"INVOCATION_ID", "0f3c9b1e8f0a4c55a1e1b2f0c3d4e5f6"}},
            78,
            "COMPANY_SLUG, HUB_ID and HUB_TOKEN are missing."},
           {{{"INVOCATION_ID", "0f3c9b1e8f0a4c55a1e1b2f0c3d4e5f6"}, {"HUB_TOKEN", "t"}},
            78,
            "COMPANY_SLUG and HUB_ID are missing."}}) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    auto p = Run({"-show-gui=false", "-host", "127.0.0.1", "-port", std::to_string(port)}, c.env);
    EXPECT_EQ(p->Wait(), c.status);
    const std::string said = p->Stderr();
    EXPECT_THAT(said, ::testing::StartsWith(std::string("Credentials not set: ") + c.missing));
    // Each platform's own place: Linux's service file, Windows' variables
    // and window.
    EXPECT_THAT(said, ::testing::EndsWith(
                          testsupport::RunningUnderWine()
                              ? " Set them as environment variables (COMPANY_SLUG, HUB_ID, "
                                "HUB_TOKEN) of the account the hub runs as, or in the window: "
                                "start hub.exe with -show-gui (the Start-menu shortcut \"Varend "
                                "Hub\") and enter them on its Settings tab.\n"
                              : " Set them in the service's environment file, "
                                "/etc/varend-hub/varend-hub.env, then restart it: "
                                "systemctl restart varend-hub\n"));
  }
  HttpClient c;
  EXPECT_FALSE(c.Connect("127.0.0.1", port));
}

TEST_F(HubE2E, OptionErrorsAndHelp) {
  auto help = Run({"-h"});
  EXPECT_EQ(help->Wait(), 0);
  EXPECT_THAT(help->Stderr(), HasSubstr("IP address to bind"));
  EXPECT_THAT(help->Stderr(), HasSubstr("Port to listen on"));
  EXPECT_THAT(help->Stderr(), HasSubstr("Show the GUI window"));
  auto bad = Run({"-nope"});
  EXPECT_EQ(bad->Wait(), 2);
  EXPECT_THAT(bad->Stderr(), HasSubstr("-nope"));
  auto badport = Run({"-port", "abc"});
  EXPECT_EQ(badport->Wait(), 2);
  // The version goes to standard output (checked by tests/api); here: it
  // ends at once with status 0, also with the other options' faults absent.
  for (const char* flag : {"-version", "--version"}) EXPECT_EQ(Run({flag})->Wait(), 0) << flag;
}

TEST_F(HubE2E, AnswersCommandsWithTheEnvelope) {
  StartServing();
  auto r = Post("/commands/ping", "Bearer tok", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_TRUE(std::regex_match(
      r.body, std::regex(R"(\{"input":\{"command":"ping","params":\{\},"raw_input":""\},)"
                         R"("output":"[-0-9T:+Z]+ - pong"\}\n)")))
      << r.body;

  r = Post("/commands/nope", "Bearer tok", R"({"params":{"q":"<x>"},"payload":"QQ=="})");
  EXPECT_EQ(r.body, R"({"code":"not_supported","error":"unknown command: nope",)"
                    R"("input":{"command":"nope","params":{"q":"\u003cx\u003e"},)"
                    R"("raw_input":"{\"params\":{\"q\":\"\u003cx\u003e\"},\"payload\":\"QQ==\"}"},)"
                    R"("output":"unknown command: nope"})"
                    "\n");
  // A bad character inside a string costs only itself (U+FFFD in its
  // place); the echo of the body stays as it came.
  r = Post("/commands/nope", "Bearer tok",
           "{\"params\":{\"q\":\"a\xff\",\"s\":\"\\ud800\"},\"payload\":\"QQ==\"}");
  EXPECT_EQ(
      r.body,
      R"({"code":"not_supported","error":"unknown command: nope","input":{"command":"nope",)"
      "\"params\":{\"q\":\"a\xEF\xBF\xBD\",\"s\":\"\xEF\xBF\xBD\"},"
      R"("raw_input":"{\"params\":{\"q\":\"a\ufffd\",\"s\":\"\\ud800\"},\"payload\":\"QQ==\"}"},)"
      R"("output":"unknown command: nope"})"
      "\n");
  for (std::string body : {"[1]", "not json", "{\"params\":\"x\",\"payload\":3}", "{\xff}",
                           "{\"params\":{\"q\":1}\xff}"}) {
    r = Post("/commands/x", "Bearer tok", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr(R"("params":{})")) << body;
  }
  for (std::string auth : {"", "Basic tok", "Bearertok", "Bearer tod"}) {
    r = Post("/commands/ping", auth, "");
    EXPECT_EQ(r.status, 401) << auth;
    EXPECT_EQ(r.body, "invalid token\n");
    EXPECT_EQ(r.headers["www-authenticate"], "Bearer");
  }
  // The scheme is matched without regard to case, with any run of spaces.
  for (std::string auth : {"bearer tok", "BEARER tok", "Bearer  tok"})
    EXPECT_EQ(Post("/commands/ping", auth, "").status, 200) << auth;
  HttpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", port));
  ASSERT_TRUE(c.SendRaw("GET /commands/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.Read()->status, 405);
  EXPECT_EQ(Post("/commands/", "Bearer tok", "").status, 404);
  EXPECT_EQ(Post("/commands/a/b", "Bearer tok", "").status, 404);
  EXPECT_THAT(Post("/commands/a%2Fb", "Bearer tok", "").body,
              HasSubstr(R"("error":"unknown command: a/b")"));

  // The log lines on standard error, in the headless format.
  std::string log = hub->Stderr();
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO Starting server addr=127\.0\.0\.1:)" +
                      std::to_string(port))))
      << log;
  EXPECT_THAT(log, HasSubstr("INFO HTTP request method=POST command=ping remote=127.0.0.1:"));
  EXPECT_THAT(log,
              HasSubstr("INFO Command received cmd=nope params=map[q:<x>] payload=\"4 bytes\""));
  EXPECT_THAT(log, HasSubstr("ERROR Unknown command command=nope"));
  EXPECT_THAT(log, HasSubstr("ERROR Command failed cmd=nope error=\"unknown command: nope\""));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("tok\n")));
  // A refused token is logged with the peer, never with what it presented.
  EXPECT_THAT(log, HasSubstr("WARN Authentication failed remote=127.0.0.1:"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("tod")));
  // A request's lines in the order they happened, whether its command ran
  // on the event loop (ping) or on a worker (nope).
  EXPECT_TRUE(std::regex_search(log, std::regex("HTTP request method=POST command=ping [^\n]*\n"
                                                "[^\n]* Command received cmd=ping [^\n]*\n"
                                                "[^\n]* Command OK cmd=ping ")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("HTTP request method=POST command=nope [^\n]*\n"
                                                "[^\n]* Command received cmd=nope [^\n]*\n"
                                                "[^\n]* Unknown command command=nope\n"
                                                "[^\n]* Command failed cmd=nope ")))
      << log;
}

TEST_F(HubE2E, TokenChangedInTheFileAppliesToTheNextRequest) {
  StartServing();
  // No command is called x, but an unknown command is answered with 200 as well, so the status
  // alone tells whether the token was accepted.
  EXPECT_EQ(Post("/commands/x", "Bearer tok", "").status, 200);
  WriteConfig(R"({"company_slug":"acme","hub_id":"h1","hub_token":"fresh"})");
  // Sent straight after the write, with no restart or pause: the old token must already be
  // refused.
  EXPECT_EQ(Post("/commands/x", "Bearer tok", "").status, 401);
  EXPECT_EQ(Post("/commands/x", "Bearer fresh", "").status, 200);
}

TEST_F(HubE2E, EnvironmentSuppliesCredentials) {
  port = FreePort();
  // No configuration file is written in this test, so the three variables are the only source of
  // credentials.
  hub = Run({"-show-gui=false", "-host", "127.0.0.1", "-port", std::to_string(port)},
            {{"COMPANY_SLUG", "acme"}, {"HUB_ID", "h1"}, {"HUB_TOKEN", "envtok"}});
  ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  EXPECT_EQ(Post("/commands/x", "Bearer envtok", "").status, 200);
}

TEST_F(HubE2E, HostWithAColonOverridesThePort) {
  testsupport::WriteTestSettings(home.path(), "");
  port = FreePort();
  // The port inside the host wins over --port=1, whatever their order; otherwise the wait below
  // would find nobody on `port`. This also covers the double-dash, equals-sign spelling of the
  // options.
  hub = Run({"--show-gui=false", "--host=127.0.0.1:" + std::to_string(port), "--port=1"});
  ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  EXPECT_EQ(Post("/commands/x", "Bearer tok", "").status, 200);
}

TEST_F(HubE2E, SignalsEndTheProcessWithStatusZero) {
#ifdef _WIN32
  // A console program on Windows is interrupted by a console event; there
  // is no terminate signal one process can send another.
  if (testsupport::RunningUnderWine())
    GTEST_SKIP() << "Wine delivers no console events to a program without a console";
  const std::vector<int> signals{SIGINT};
#else
  const std::vector<int> signals{SIGINT, SIGTERM};
#endif
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    // Each round needs a new hub, since the previous one has exited; `port` changes with it.
    StartServing();
    HttpClient open;
    ASSERT_TRUE(open.Connect("127.0.0.1", port));
    ASSERT_TRUE(open.Post("/commands/x", "Bearer tok", ""));  // now idle, kept alive
    // The idle connection is still open at this point, so the hub has to close it by itself to
    // finish.
    hub->Signal(sig);
    EXPECT_EQ(hub->Wait(), 0);
    EXPECT_THAT(hub->Stderr(), HasSubstr("INFO Shutting down...\n"));
    EXPECT_TRUE(open.WaitClosed());
  }
}

// An address's wrong tokens past the tenth in a minute are still answered
// 401, and the log counts them as delayed.
TEST_F(HubE2E, RepeatedWrongTokensAreDelayedAndLogged) {
  StartServing();
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(Post("/commands/whodis", "Bearer guess", "{}").status, 401);
  EXPECT_THAT(hub->Stderr(), HasSubstr("WARN Authentication failures delayed remote=127.0.0.1 "
                                       "failures=11 delay_ms=250 delayed=1\n"));
  EXPECT_EQ(Post("/commands/whodis", "Bearer tok", "{}").status, 200);
}

#ifndef _WIN32
// Under systemd with its output in the journal (JOURNAL_STREAM names the
// device and inode of standard error) every line starts with its priority;
// a standard error that is another file has none.
TEST_F(HubE2E, LinesCarryTheJournalPriorityWhenStandardErrorIsTheJournal) {
  for (bool journal : {true, false}) {
    SCOPED_TRACE(journal);
    const auto file = home / ("stderr-" + std::to_string(runs + 1) + ".log");
    testsupport::WriteAll(file, "");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const std::string stream = std::to_string(st.st_dev) + ":" +
                               std::to_string(st.st_ino + (journal ? 0 : 1));
    port = FreePort();
    hub = Run({"-show-gui=false", "-host", "127.0.0.1", "-port", std::to_string(port)},
              {{"COMPANY_SLUG", "acme"},
               {"HUB_ID", "h1"},
               {"HUB_TOKEN", "tok"},
               {"JOURNAL_STREAM", stream}});
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
    EXPECT_EQ(Post("/commands/whodis", "Bearer guess", "{}").status, 401);
    hub->Signal(SIGTERM);
    EXPECT_EQ(hub->Wait(), 0);
    const std::string log = hub->Stderr();
    if (journal) {
      EXPECT_THAT(log, ::testing::MatchesRegex("(<[346]>[^\n]*\n)+")) << log;
      EXPECT_THAT(log, ::testing::ContainsRegex("<6>[^\n]* INFO Starting server"));
      EXPECT_THAT(log, ::testing::ContainsRegex("<4>[^\n]* WARN Authentication failed"));
    } else {
      EXPECT_THAT(log, ::testing::Not(HasSubstr("<"))) << log;
    }
  }
}
#endif

// A second hub on a port the first one holds says so plainly after the log
// line, and leaves the first one serving.
TEST_F(HubE2E, AnAddressInUseFailsWithStatusOne) {
  StartServing();
  TempDir other;  // a home of its own: one on this home stops at its lock
  testsupport::WriteTestSettings(other.path(), "");
  auto second = Run({"-show-gui=false", "-host", "127.0.0.1", "-port", std::to_string(port)},
                    {{testsupport::kHomeVariable, other.path().string()}});
  EXPECT_EQ(second->Wait(), 1);
  EXPECT_THAT(second->Stderr(), HasSubstr("ERROR Server failed error="));
  EXPECT_THAT(second->Stderr(),
              HasSubstr("\nPort " + std::to_string(port) +
                        " on 127.0.0.1 is in use: is another hub running? Stop the other one, "
                        "or start this hub with another -port.\n"));
  EXPECT_EQ(Post("/commands/whodis", "Bearer tok", "{}").status, 200);
}

// Two hubs on one home would hand out the same job ids and answer for each
// other's keys: the second refuses to start, before it reads the journal,
// and the first goes on serving.
TEST_F(HubE2E, ASecondHubOnTheSameHomeRefusesToStart) {
  StartServing();
  auto second = Run({"-show-gui=false", "-host", "127.0.0.1", "-port", "0"});
  EXPECT_EQ(second->Wait(), 1);
  EXPECT_THAT(second->Stderr(),
              HasSubstr("ERROR Hub not started error=\"another hub is already running with the "
                        "state in "));
  EXPECT_THAT(second->Stderr(), HasSubstr(".zanto_jobs.lock is held by another process"));
  EXPECT_EQ(Post("/commands/whodis", "Bearer tok", "{}").status, 200);
}

// Headless on Linux the log is standard error's alone (the service's
// journal): no log file.
TEST_F(HubE2E, HeadlessKeepsNoLogFile) {
  StartServing();
  EXPECT_EQ(Post("/commands/whodis", "Bearer tok", "{}").status, 200);
  EXPECT_FALSE(std::filesystem::exists(home / ".local/state/varend-hub"));
}

// Any other address that cannot be listened on is said as plainly.
TEST_F(HubE2E, AnAddressThatCannotBeListenedOnFailsWithStatusOne) {
  auto h = Run({"-show-gui=false", "-host", "127.0.0.1", "-port", "70000"},
               {{"COMPANY_SLUG", "acme"}, {"HUB_ID", "h1"}, {"HUB_TOKEN", "tok"}});
  EXPECT_EQ(h->Wait(), 1);
  // (GoogleTest's regular expressions on Windows have no classes.)
  EXPECT_THAT(h->Stderr(), HasSubstr("\nCannot listen on 127.0.0.1:70000: "));
  EXPECT_THAT(h->Stderr(), HasSubstr("invalid port\n"));
}

}  // namespace

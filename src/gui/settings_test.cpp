/*
 * Drives the Settings tab and the credentials dialogs without drawing anything: a test writes the
 * entry strings or form fields, calls the action, and plays the operator by closing the front
 * dialog with true or false. Results are then read from the server control, the store, the hub and
 * the next dialog in the queue. The server tests bind real ports, and each fixture has a store of
 * its own. A dialog left open would be the front one for the next step, so the tests close each
 * before going on.
 */
#include "gui/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "gui/test_support.h"
#include "support/log_recorder.h"

namespace gui {
namespace {

using testing::Accepts;
using testsupport::FreePort;

// Comparing optionals keeps a refusal apart from a parsed 0, which a plain integer result could
// not do.
TEST(ParseInt, SignedDecimalOnly) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // An empty want stands for nullopt. The last four rows sit on both edges of 64 bits: the largest
  // value and the minimum parse, and one step beyond either is refused. " 1" is refused because
  // trimming is the caller's task, not the parser's.
  const Row rows[] = {
      {"5000", 5000},
      {"+5000", 5000},
      {"-1", -1},
      {"0", 0},
      {"007", 7},
      {"", {}},
      {"+", {}},
      {"abc", {}},
      {"12x", {}},
      {" 1", {}},
      {"1.0", {}},
      {"0x10", {}},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ParseInt(r.text), r.want);
  }
  // The tab's actions trim before they parse, so tabs and line ends pasted around a host must go
  // as well as spaces.
  EXPECT_EQ(TrimSpace(" \t 127.0.0.1 \r\n"), "127.0.0.1");
  EXPECT_EQ(TrimSpace("   "), "");
}

// The members are built in the order written and destroyed in reverse. sc needs h, ps and port,
// and tab keeps references to sc, h, the store and dialogs, so tab has to stay last.
class SettingsTest : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the recorder is already uninstalled when sc
  // goes.
  void TearDown() override { rec->Uninstall(); }

  std::shared_ptr<testsupport::LogRecorder> rec = testsupport::LogRecorder::Install();
  testing::PrivateStore ps;
  hub::Hub h{"", ""};
  // Must stand before sc, which takes the number in its initialiser.
  std::uint16_t port = FreePort();
  ServerControl sc{h, ps.store, "127.0.0.1", port};
  Dialogs dialogs;
  SettingsTab tab{sc, h, ps.store, dialogs};
};

// jobsWaiting is unset here, which counts as no jobs, so OnStop stops the server at once and the
// flags flip without a dialog to close.
TEST_F(SettingsTest, ButtonsFollowRunning) {
  EXPECT_EQ(tab.hostEntry, "127.0.0.1");
  EXPECT_EQ(tab.portEntry, std::to_string(port));
  EXPECT_TRUE(tab.startEnabled);
  EXPECT_FALSE(tab.stopEnabled);
  tab.OnStart();
  EXPECT_FALSE(tab.startEnabled);
  EXPECT_TRUE(tab.stopEnabled);
  tab.OnStop();
  EXPECT_TRUE(tab.startEnabled);
  EXPECT_FALSE(tab.stopEnabled);
}

// While print jobs wait, which a stop drops, Stop Server asks first; No
// leaves the server running.
TEST_F(SettingsTest, StopServerAsksWhileJobsWait) {
  std::size_t waiting = 2;
  // Captured by reference: setting waiting to 0 further down is what the next OnStop sees.
  tab.jobsWaiting = [&] { return waiting; };
  tab.OnStart();
  tab.OnStop();
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Stop Server");
  EXPECT_EQ(dialogs.Front()->message,
            "2 print jobs are waiting for a printer. Stopping the server drops them. Stop the "
            "server?");
  // Closing with false is the answer No; the stop callback must not run, so the server is still up
  // for the second try.
  dialogs.Close(false);
  EXPECT_TRUE(sc.Running());
  tab.OnStop();
  // The buttons are updated inside the confirmed callback, not by OnStop itself, which returned as
  // soon as the question was up.
  dialogs.Close(true);
  EXPECT_FALSE(sc.Running());
  EXPECT_TRUE(tab.startEnabled);
  waiting = 0;  // nothing waits: no question
  tab.OnStart();
  tab.OnStop();
  EXPECT_TRUE(dialogs.Empty());
  EXPECT_FALSE(sc.Running());
}

// Apply & Restart refuses an empty host, a port that does not parse or one
// outside 1..65535, and changes nothing then.
TEST_F(SettingsTest, ApplyAndRestartRefusesBadFields) {
  struct Row {
    const char* host;
    const char* port;
  };
  // Covers each reason for refusal: 0, 65536 and -1 parse but are out of range, "abc", "" and
  // "1.5" do not parse, and a host of three spaces is empty once trimmed.
  const Row rows[] = {{"127.0.0.1", "0"},  {"127.0.0.1", "65536"}, {"127.0.0.1", "abc"},
                      {"127.0.0.1", ""},   {"   ", "5000"},        {"", "5000"},
                      {"127.0.0.1", "-1"}, {"127.0.0.1", "1.5"}};
  for (bool running : {false, true}) {
    if (running) tab.OnStart();
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(running ? "running " : "stopped ") + "host '" + r.host + "' port '" +
                   r.port + "'");
      tab.hostEntry = r.host;
      tab.portEntry = r.port;
      tab.ApplyAndRestart();
      ASSERT_NE(dialogs.Front(), nullptr);
      EXPECT_EQ(dialogs.Front()->kind, Dialog::Kind::kError);
      EXPECT_EQ(dialogs.Front()->title, "Error");
      // The tab passes the text with a small v; the dialog shows it with a capital.
      EXPECT_EQ(dialogs.Front()->message, "Valid IP and port (1-65535) required");
      dialogs.Close(true);
      EXPECT_TRUE(dialogs.Empty());
      // A refused Apply must neither stop a running server nor start a stopped one.
      EXPECT_EQ(sc.Running(), running);
      EXPECT_EQ(sc.currentHost, "127.0.0.1");
      EXPECT_EQ(sc.currentPort, port);
      EXPECT_EQ(tab.hostEntry, r.host);  // the fields keep the text
    }
  }
}

// The rows share one fixture and the server is not stopped between them, so the first row applies
// to a stopped server and the later ones restart a running one.
TEST_F(SettingsTest, ApplyAndRestartTakesTheNewBindingAndStarts) {
  struct Row {
    const char* name;
    std::string host;
    // A function, because the port is picked only when the row runs; each row adds its own
    // decoration to the number.
    std::function<std::string(std::uint16_t)> port_text;
    std::string shown_host;
  };
  // In the second row the port text for 5000 would be " +5000 ": trimming leaves "+5000", which
  // parses to 5000, so the status shows neither sign nor spaces.
  const Row rows[] = {
      {"plain, while stopped", "127.0.0.1", [](std::uint16_t p) { return std::to_string(p); },
       "127.0.0.1"},
      {"plus sign and spaces, while running", " 127.0.0.1 ",
       [](std::uint16_t p) { return " +" + std::to_string(p) + " "; }, "127.0.0.1"},
      {"a host name", "localhost", [](std::uint16_t p) { return std::to_string(p); }, "localhost"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new port for each row, so that accepting connections on it shows the new binding and not
    // the one before.
    std::uint16_t p = FreePort();
    tab.hostEntry = r.host;
    tab.portEntry = r.port_text(p);
    tab.ApplyAndRestart();
    EXPECT_TRUE(dialogs.Empty());
    EXPECT_TRUE(sc.Running());
    EXPECT_EQ(sc.statusText, "Running on " + r.shown_host + ":" + std::to_string(p));
    EXPECT_FALSE(tab.startEnabled);
    EXPECT_TRUE(tab.stopEnabled);
    // Polls the port itself, as the status text alone does not prove that anything listens there.
    ASSERT_TRUE(testing::Eventually([&] { return Accepts(p); }));
  }
}

// Start Server validates nothing beyond the parse: letters keep the port in
// effect, an empty host listens on every interface.
TEST_F(SettingsTest, StartTakesWhatParses) {
  // ApplyAndRestart would refuse both of these values; OnStart takes the empty host and passes
  // over the port.
  tab.hostEntry = "";
  tab.portEntry = "letters";
  tab.OnStart();
  EXPECT_EQ(sc.currentHost, "");
  EXPECT_EQ(sc.currentPort, port);
  // The port in effect is not written back, so the field and the binding differ after this start.
  EXPECT_EQ(tab.portEntry, "letters");
  EXPECT_EQ(sc.statusText, "Running on :" + std::to_string(port));
  EXPECT_TRUE(testing::Eventually([&] { return Accepts(port); }));
}

// The credentials dialogs: outcomes for Cancel, an empty field, spaces, a
// good Save and a store that cannot be written.
class CredentialsTest : public ::testing::Test {
 protected:
  testing::PrivateStore ps;
  // Differs from every value the tests type or store, so an identity that should stay unchanged
  // can be told from one that was set.
  hub::Hub h{"old-slug", "old-id"};
  Dialogs dialogs;

  Dialog& Front() {
    EXPECT_NE(dialogs.Front(), nullptr);
    return *dialogs.Front();
  }
  // Edits the open form in place, as typing would. Call it before Close, which hands the form as
  // it stands to the dialog's outcome.
  void Fill(const std::string& slug, const std::string& id, const std::string& token) {
    Front().slug = slug;
    Front().hubID = id;
    Front().token = token;
  }
};

TEST_F(CredentialsTest, StartupDialogIsPrefilledWithPlaceholders) {
  // The store itself takes an empty field; refusing one is the dialog's job. That makes it
  // possible to check that a partly filled store is shown as it is.
  ASSERT_TRUE(ps.store.SetCredentials("acme", "", "tok"));
  EnsureCredentials(dialogs, ps.store, [](bool) {});
  EXPECT_EQ(Front().title, "Credentials Required");
  EXPECT_EQ(Front().kind, Dialog::Kind::kCredentials);
  EXPECT_TRUE(Front().placeholders);
  EXPECT_EQ(Front().confirm, "Save");
  EXPECT_EQ(Front().dismiss, "Cancel");
  EXPECT_EQ(Front().slug, "acme");
  EXPECT_EQ(Front().hubID, "");
  EXPECT_EQ(Front().token, "tok");
}

TEST_F(CredentialsTest, StartupDialogOutcomes) {
  struct Row {
    const char* name;
    bool save;
    std::string slug, id, token;
    // Without a value when the callback has not been called yet, which differs from having been
    // called with false.
    std::optional<bool> callback_before_ok;  // what the callback got at once
    const char* error;                       // the error dialog's message, if any
    bool stored;
  };
  // The two error rows expect no answer at first, because the callback waits for the error dialog.
  // The row with spaces shows that nothing is trimmed: " b " counts as filled and is stored with
  // its spaces.
  const Row rows[] = {
      {"cancel", false, "a", "b", "c", false, nullptr, false},
      {"empty slug", true, "", "b", "c", std::nullopt, "All fields are required", false},
      {"empty token", true, "a", "b", "", std::nullopt, "All fields are required", false},
      {"spaces count as filled", true, " ", " b ", "c", true, nullptr, true},
      {"all filled", true, "acme", "h1", "tok", true, nullptr, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new store for each row, so that a missing file proves this row saved nothing.
    testing::PrivateStore fresh;
    std::optional<bool> got;
    EnsureCredentials(dialogs, fresh.store, [&](bool ok) { got = ok; });
    Fill(r.slug, r.id, r.token);
    dialogs.Close(r.save);
    EXPECT_EQ(got, r.callback_before_ok);
    if (r.error) {
      EXPECT_EQ(Front().message, r.error);
      dialogs.Close(true);
      // Closing the error dialog is what delivers the false, even though it was closed with true.
      EXPECT_EQ(got, false);
    }
    EXPECT_TRUE(dialogs.Empty());
    config::Credentials c = fresh.store.GetCredentials();
    if (r.stored) {
      EXPECT_EQ(c.CompanySlug, r.slug);
      EXPECT_EQ(c.HubID, r.id);
      EXPECT_EQ(c.HubToken, r.token);
    } else {
      // Stronger than comparing values: a refused or cancelled form must not even create the file.
      EXPECT_FALSE(std::filesystem::exists(fresh.store.path()));
    }
  }
}

// A store that cannot be written is not reported as saved: the error dialog
// shows the store's error and the callback gets false.
TEST_F(CredentialsTest, StartupDialogStoreFailure) {
  testsupport::TempDir dir;
  // A regular file stands where the store's path needs a directory, so writing fails whatever
  // rights the test runs with.
  testsupport::WriteAll(dir / "file", "x");
  config::Store broken(dir / "file" / ".zanto_config.json", [](const char*) { return ""; });
  std::optional<bool> got;
  EnsureCredentials(dialogs, broken, [&](bool ok) { got = ok; });
  Fill("a", "b", "c");
  dialogs.Close(true);
  // The failure is on screen but not yet reported to the caller; that happens when the error
  // dialog closes.
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(Front().kind, Dialog::Kind::kError);
  EXPECT_FALSE(Front().message.empty());
  dialogs.Close(true);
  EXPECT_EQ(got, false);
}

// Three runs against one store and one hub. The first two must leave both untouched, so the third
// starts from the same state and its changes are its own.
TEST_F(CredentialsTest, UpdateDialogOutcomes) {
  ASSERT_TRUE(ps.store.SetCredentials("s0", "i0", "t0"));
  int saved = 0;  // the fleet connection reconnects on each
  auto count = [&saved] { ++saved; };
  // Cancel: nothing changes.
  ShowUpdateCredentialsDialog(dialogs, ps.store, h, count);
  EXPECT_EQ(Front().title, "Update Credentials");
  EXPECT_FALSE(Front().placeholders);
  EXPECT_EQ(Front().token, "t0");
  Fill("s1", "i1", "t1");
  dialogs.Close(false);
  EXPECT_TRUE(dialogs.Empty());
  // The form held t1 when it was cancelled; the store still has t0.
  EXPECT_EQ(ps.store.GetHubToken(), "t0");
  EXPECT_EQ(h.CompanySlug(), "old-slug");
  EXPECT_EQ(saved, 0);

  // An empty field: error, nothing stored, identity unchanged.
  ShowUpdateCredentialsDialog(dialogs, ps.store, h, count);
  Fill("s1", "", "t1");
  dialogs.Close(true);
  EXPECT_EQ(Front().message, "All fields are required");
  dialogs.Close(true);
  EXPECT_TRUE(dialogs.Empty());
  EXPECT_EQ(ps.store.GetHubID(), "i0");
  // The check for empty fields returns before the identity is set, so the hub keeps the old one.
  EXPECT_EQ(h.HubID(), "old-id");
  EXPECT_EQ(saved, 0);

  // Save: stored, identity set, "Saved".
  ShowUpdateCredentialsDialog(dialogs, ps.store, h, count);
  Fill("s2", "i2", "t2");
  dialogs.Close(true);
  EXPECT_EQ(Front().kind, Dialog::Kind::kInformation);
  EXPECT_EQ(Front().title, "Saved");
  EXPECT_EQ(Front().message, "Credentials updated");
  dialogs.Close(true);
  config::Credentials c = ps.store.GetCredentials();
  EXPECT_EQ(c.CompanySlug, "s2");
  EXPECT_EQ(c.HubID, "i2");
  EXPECT_EQ(c.HubToken, "t2");
  EXPECT_EQ(h.CompanySlug(), "s2");
  EXPECT_EQ(h.HubID(), "i2");
  // Exactly one call over all three runs: neither Cancel nor the empty field may trigger it.
  EXPECT_EQ(saved, 1);
}

// Credentials from the environment override the file: both dialogs say
// which ones before anything is saved; without any, they say nothing.
TEST_F(CredentialsTest, DialogsNameTheCredentialsTheEnvironmentOverrides) {
  // The cases cover the wording for none, one, two and three names: one takes "is" and "it", more
  // take "are" and "them", and the last two names are joined by "and".
  struct {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"HUB_TOKEN", "envtok"}},
       "Environment variables override the settings file: HUB_TOKEN is set, so what you save "
       "here for it takes effect only once it is removed."},
      {{{"COMPANY_SLUG", "envco"}, {"HUB_ID", ""}, {"HUB_TOKEN", "envtok"}},
       "Environment variables override the settings file: COMPANY_SLUG and HUB_TOKEN are set, "
       "so what you save here for them takes effect only once they are removed."},
      {{{"COMPANY_SLUG", "a"}, {"HUB_ID", "b"}, {"HUB_TOKEN", "c"}},
       "Environment variables override the settings file: COMPANY_SLUG, HUB_ID and HUB_TOKEN are "
       "set, so what you save here for them takes effect only once they are removed."},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    // The lookup stands in for the process environment, so the cases do not depend on the
    // machine's own variables.
    config::Store store(dir / ".zanto_config.json", [&c](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    ShowUpdateCredentialsDialog(dialogs, store, h);
    EXPECT_EQ(Front().message, c.want);
    // Without this the next Front would still show the update dialog, and the start-up dialog
    // would go unchecked.
    dialogs.Close(false);
    EnsureCredentials(dialogs, store, [](bool) {});
    EXPECT_EQ(Front().message, c.want);
    dialogs.Close(false);
  }
}

// Pins the order in the save callback: the identity is set whether or not the store could write,
// and the error takes the place of "Saved".
TEST_F(CredentialsTest, UpdateDialogStoreFailureShowsTheErrorButSetsTheIdentity) {
  testsupport::TempDir dir;
  testsupport::WriteAll(dir / "file", "x");
  config::Store broken(dir / "file" / ".zanto_config.json", [](const char*) { return ""; });
  ShowUpdateCredentialsDialog(dialogs, broken, h);
  Fill("s", "i", "t");
  dialogs.Close(true);
  EXPECT_EQ(Front().kind, Dialog::Kind::kError);
  EXPECT_EQ(Front().title, "Error");
  EXPECT_EQ(h.CompanySlug(), "s");
  EXPECT_EQ(h.HubID(), "i");
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST_F(SettingsTest, OriginsAreCheckedAndStored) {
  EXPECT_EQ(tab.originsEntry, "");
  EXPECT_EQ(tab.originsNote, "Browsers are refused: no origin is allowed.");
  // The slash after 8080 is dropped when the entry is parsed, so the stored list and the note show
  // the origin without it.
  tab.originsEntry = "https://shop.example, http://127.0.0.1:8080/";
  tab.SaveOrigins();
  EXPECT_TRUE(dialogs.Empty());
  EXPECT_EQ(ps.store.GetAllowedOrigins(),
            (std::vector<std::string>{"https://shop.example", "http://127.0.0.1:8080"}));
  EXPECT_EQ(tab.originsNote,
            "Browsers may call the hub from https://shop.example and http://127.0.0.1:8080.");
  // What is no origin is refused, naming it, and the stored list stays.
  for (const char* bad : {"shop.example", "https://shop.example/till", "ftp://x", "https://"}) {
    SCOPED_TRACE(bad);
    tab.originsEntry = bad;
    tab.SaveOrigins();
    ASSERT_NE(dialogs.Front(), nullptr);
    EXPECT_THAT(dialogs.Front()->message, ::testing::StartsWith("Not an origin: "));
    dialogs.Close(true);
  }
  // Each refusal returned before the store was called, so the two origins saved above are still
  // there.
  EXPECT_EQ(ps.store.GetAllowedOrigins().size(), 2u);
  // An empty field refuses every browser again.
  tab.originsEntry = " ";
  tab.SaveOrigins();
  EXPECT_TRUE(ps.store.GetAllowedOrigins().empty());
}

}  // namespace
}  // namespace gui

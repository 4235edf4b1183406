#include "gui/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "gui/test_support.h"
#include "support/log_recorder.h"

namespace gui {
namespace {

using testing::DrainUntil;
using testsupport::FreePort;

// The window's start-up and stats tasks, with the test acting as the UI
// thread. "ping" is first registered as a marker so that the tests can see
// whether the start-up registered the command set again.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    h.Register("ping", {std::nullopt, [](const hub::Params&, const std::string&) {
                          return hub::Outcome::Ok("marker");
                        }});
  }
  void TearDown() override { rec->Uninstall(); }

  // Gives no discover, so a printer query of this controller finds nothing. The controller refers
  // to the fixture's hub, store and queue and must be destroyed before them, as a local in the
  // test body is.
  std::unique_ptr<Controller> Make() {
    return std::make_unique<Controller>(
        h, ps.store, "127.0.0.1", port, queue,
        [this](hub::Hub& hub) {
          ++registrations;
          hub.Register("ping", {std::nullopt, [](const hub::Params&, const std::string&) {
                                  return hub::Outcome::Ok("pong");
                                }});
        },
        [this] { ++closes; });
  }
  std::string Ping() { return h.Process("ping", {}, "").result->as_string(); }

  std::shared_ptr<testsupport::LogRecorder> rec = testsupport::LogRecorder::Install();
  testing::PrivateStore ps;
  hub::Hub h{"", ""};
  std::uint16_t port = FreePort();
  UiQueue queue;
  int registrations = 0;
  int closes = 0;
  // No start-up delay, and a look at the hub's total every 10 ms.
  const Timing fast{std::chrono::milliseconds(0), std::chrono::milliseconds(10)};
};

TEST_F(ControllerTest, CompleteCredentialsStartWithoutDialog) {
  ASSERT_TRUE(ps.store.SetCredentials("acme", "h1", "tok"));
  auto c = Make();
  EXPECT_EQ(c->server.statusText, "Stopped");
  EXPECT_EQ(c->statsText, "0 commands");
  EXPECT_TRUE(c->settings.startEnabled);
  EXPECT_FALSE(c->settings.stopEnabled);

  c->StartTasks(fast);
  // Running turns true inside TakeIdentityAndStart, which runs as one task on this thread, so the
  // buttons, identity and registration below can be checked without further waiting.
  ASSERT_TRUE(DrainUntil(queue, [&] { return c->server.Running(); }));
  EXPECT_TRUE(c->dialogs.Empty());
  EXPECT_EQ(c->server.statusText, "Running on 127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(c->settings.startEnabled);
  EXPECT_TRUE(c->settings.stopEnabled);
  EXPECT_EQ(h.CompanySlug(), "acme");
  EXPECT_EQ(h.HubID(), "h1");
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(Ping(), "pong");
  EXPECT_TRUE(testing::Eventually([&] { return testing::Accepts(port); }));
}

// The status row says when the job journal takes no records (keyed prints
// are refused then), and stops saying so once it does again.
TEST_F(ControllerTest, TheStatusRowShowsAJournalThatCannotBeWritten) {
  std::atomic<bool> broken{true};
  JobsSource source;
  source.write_error = [&]() -> std::optional<std::string> {
    if (broken) return "the job journal cannot be written: write j: No space left on device";
    return std::nullopt;
  };
  auto c = std::make_unique<Controller>(
      h, ps.store, "127.0.0.1", port, queue, [](hub::Hub&) {}, [] {}, PrinterQuery::Discover{},
      kPrinterQueryLimit, StatusDots::Probe{}, source);
  EXPECT_EQ(c->journalError, "");
  c->StartTasks(fast);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !c->journalError.empty(); }));
  EXPECT_EQ(c->journalError, "the job journal cannot be written: write j: No space left on device");
  broken = false;
  ASSERT_TRUE(DrainUntil(queue, [&] { return c->journalError.empty(); }));
}

// A server started by hand before the start-up task has run: the task must
// not register the commands again under a serving server.
TEST_F(ControllerTest, StartByHandFirstSkipsTheRegistration) {
  ASSERT_TRUE(ps.store.SetCredentials("acme", "h1", "tok"));
  auto c = Make();
  c->settings.OnStart();
  c->StartTasks(fast);
  // The identity is the sign that the start-up's task has run: it is set first in that task, and
  // the drain returns only after the whole task, so the choice to skip the registration has been
  // made by then.
  ASSERT_TRUE(DrainUntil(queue, [&] { return h.CompanySlug() == "acme"; }));
  EXPECT_EQ(registrations, 0);
  EXPECT_EQ(Ping(), "marker");
  EXPECT_TRUE(c->server.Running());
  EXPECT_FALSE(c->settings.startEnabled);
}

TEST_F(ControllerTest, MissingCredentialsAskAndCancelClosesTheWindow) {
  // One empty value, here the token, is enough to make the credentials incomplete; the stored slug
  // is still offered in the dialog.
  ASSERT_TRUE(ps.store.SetCredentials("acme", "h1", ""));
  auto c = Make();
  c->StartTasks(fast);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !c->dialogs.Empty(); }));
  EXPECT_EQ(c->dialogs.Front()->title, "Credentials Required");
  EXPECT_EQ(c->dialogs.Front()->slug, "acme");
  c->dialogs.Close(false);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(c->server.Running());
  EXPECT_FALSE(c->server.EverStarted());
  EXPECT_EQ(registrations, 0);
}

TEST_F(ControllerTest, MissingCredentialsEmptyFieldClosesAfterTheError) {
  auto c = Make();
  c->StartTasks(fast);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !c->dialogs.Empty(); }));
  c->dialogs.Front()->slug = "acme";
  c->dialogs.Close(true);
  // The window closes only after the error has been acknowledged: the first Close ends the form
  // and shows the error, the second ends the error and reports the failure.
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(c->dialogs.Front()->message, "All fields are required");
  c->dialogs.Close(true);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(c->server.EverStarted());
}

TEST_F(ControllerTest, EnteredCredentialsAreStoredAndTheServerStarts) {
  auto c = Make();
  c->StartTasks(fast);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !c->dialogs.Empty(); }));
  Dialog* d = c->dialogs.Front();
  d->slug = "acme";
  d->hubID = "h1";
  d->token = "secret-token";
  // The outcome stores the values and starts the server before Close returns, so nothing needs
  // draining. d must not be used after this.
  c->dialogs.Close(true);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(c->server.Running());
  EXPECT_FALSE(c->settings.startEnabled);
  EXPECT_EQ(h.CompanySlug(), "acme");
  EXPECT_EQ(h.HubID(), "h1");
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(ps.store.GetHubToken(), "secret-token");
  // The token never reaches the log.
  for (const auto& line : rec->Lines())
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("secret-token")));
}

TEST_F(ControllerTest, CountTextFollowsTheHubsTotal) {
  auto c = Make();
  // With an hour's delay the start-up task never gets to ask for credentials; the destructor's
  // stop request ends its sleep early.
  c->StartTasks({std::chrono::hours(1), std::chrono::milliseconds(10)});
  h.Process("ping", {}, "");
  // Waits for 1 before sending more, as the task reports totals and could otherwise go straight to
  // 3. The unknown command counts too: 1 + 2 = 3.
  ASSERT_TRUE(DrainUntil(queue, [&] { return c->statsText == "1 commands"; }));
  h.Process("nope", {}, "");
  h.Process("ping", {}, "");
  ASSERT_TRUE(DrainUntil(queue, [&] { return c->statsText == "3 commands"; }));
}

// Log lines reach the view only through the UI thread's queue, in order.
TEST_F(ControllerTest, LogLinesArePostedToTheView) {
  auto c = Make();
  auto handler = c->MakeLogHandler();
  handler->Handle({std::chrono::system_clock::now(), base::log::Level::kInfo, "First", {}});
  // A plain line loses its newline and is shown at the INFO level.
  handler->HandlePlain("second\n");
  EXPECT_TRUE(c->logs.Lines().empty());
  ASSERT_TRUE(DrainUntil(queue, [&] { return c->logs.Lines().size() == 2; }));
  EXPECT_THAT(c->logs.Lines()[0], ::testing::EndsWith("[INFO] First"));
  EXPECT_THAT(c->logs.Lines()[1], ::testing::EndsWith("[INFO] second"));
}

// The lists are filled as the window is built: the aliases now, the
// printers and the alias printer choice when the printer query answers.
// Later answers (Refresh) leave the alias choice alone.
TEST_F(ControllerTest, FillListsTakesTheFirstPrinterAnswer) {
  ASSERT_TRUE(ps.store.SetPrinterAlias("POS", "Bar"));
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  std::vector<std::string> installed = {"Sys"};
  Controller c(
      h, ps.store, "127.0.0.1", port, queue, [](hub::Hub&) {}, [] {},
      [&installed] { return commands::NameList(installed); });
  c.FillLists();
  EXPECT_EQ(c.aliases.lines.size(), 1u);
  // The query has not answered yet, so only the stored printer is on offer.
  EXPECT_THAT(c.aliases.printerOptions, ::testing::ElementsAre("Bar"));
  ASSERT_TRUE(DrainUntil(queue, [&] { return !c.printers.Querying(); }));
  EXPECT_EQ(c.printers.rows.size(), 2u);
  EXPECT_THAT(c.aliases.printerOptions, ::testing::ElementsAre("Sys", "Bar"));

  // discover reads this vector by reference, so it is changed only while no query is running.
  installed = {"Sys", "New"};
  c.printers.RefreshPrinters();
  ASSERT_TRUE(DrainUntil(queue, [&] { return !c.printers.Querying(); }));
  EXPECT_EQ(c.printers.rows.size(), 3u);
  // New reaches the printers list but not this choice, because FillLists' callback removes itself
  // after the first answer.
  EXPECT_THAT(c.aliases.printerOptions, ::testing::ElementsAre("Sys", "Bar"));
}

// A change of the file by another program reaches the Aliases tab and the
// Printers tab through the store's watch, without a refresh; an unsaved
// tick stays.
TEST_F(ControllerTest, TheTabsFollowTheStore) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  auto c = Make();
  c->FillLists();
  ASSERT_TRUE(DrainUntil(queue, [&] { return !c->printers.Querying(); }));
  ASSERT_EQ(c->printers.rows.size(), 1u);
  c->printers.SetChecked(0, true);
  c->Shown(true, false);  // the Printers tab on screen
  c->StartTasks(Timing{std::chrono::milliseconds(0), std::chrono::milliseconds(10),
                       std::chrono::milliseconds(10)});
  config::Store other(ps.store.path(), [](const char*) { return std::string(); });
  ASSERT_TRUE(other.SetPrinterAlias("POS", "Bar"));
  ASSERT_TRUE(other.SetPrinterType("Labels", "label", "Brother|QL-800", std::nullopt));
  // Each frame drawn takes what the watch has seen.
  ASSERT_TRUE(DrainUntil(queue, [&] {
    c->FrameBegins();
    return c->aliases.lines == std::vector<AliasLine>{{"POS", "Bar"}} &&
           c->printers.rows.size() == 2;
  }));
  EXPECT_EQ(c->printers.rows[1].name, "Labels");
  EXPECT_TRUE(c->printers.rows[0].checked);  // unsaved, kept
  EXPECT_TRUE(c->printers.rows[0].Edited());
  EXPECT_THAT(c->aliases.printerOptions, ::testing::Contains("Labels"));
}

}  // namespace
}  // namespace gui

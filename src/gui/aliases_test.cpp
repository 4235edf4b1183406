/*
 * Drives an AliasesTab without a window: a test changes a private store or the tab's entry fields,
 * calls an action, then checks the store, the tab's lines and the dialog queue. Dialogs are
 * answered by editing the front one and closing it, which runs its outcome before Close returns.
 * Only the query for fresh printer names works on another thread; its answer takes effect when the
 * test drains the UiQueue.
 */
#include "gui/aliases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "gui/test_support.h"

namespace gui {
namespace {

using ::testing::ElementsAre;

class AliasesTabTest : public ::testing::Test {
 protected:
  config::AliasMap Aliases() { return ps.store.GetPrinterAliases().value(); }
  // Fills the edit dialog and saves it.
  void Edit(const std::string& alias, const std::string& printer) {
    Dialog* d = dialogs.Front();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->title, "Edit Alias");
    d->fields[0].text = alias;
    d->fields[1].text = printer;
    // Close takes the dialog off the queue before its outcome runs, so d is dead afterwards and an
    // error raised by the save becomes the front dialog.
    dialogs.Close(true);
  }
  // Closes the error as well as reading it, so the next case starts with no dialog; a front dialog
  // with another title stays open and gives "".
  std::string ErrorShown() {
    Dialog* d = dialogs.Front();
    if (!d || d->title != "Error") return "";
    std::string m = d->message;
    dialogs.Close(true);
    return m;
  }

  testing::PrivateStore ps;
  Dialogs dialogs;
  std::vector<std::string> system = {"Sys", "Bar"};
  // Declared last because it is built from the members above, which must outlive it. The lambda
  // reads system at each call, not once.
  AliasesTab tab{ps.store, dialogs, [this] { return system; }};
};

// Bar is both a system and a socket printer and keeps its first place; Office has an SMB entry and
// a type but appears once; Gone is known only by its type setting and comes last.
TEST_F(AliasesTabTest, KnownNamesInSourceOrderEachOnce) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.AddSocketPrinter("Sock", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.AddSMBPrinter("Office", "nas", "POS", "", ""));
  ASSERT_TRUE(ps.store.SetPrinterType("Office", "A4", std::nullopt, std::nullopt));
  ASSERT_TRUE(ps.store.SetPrinterType("Gone", "A4", std::nullopt, std::nullopt));
  EXPECT_THAT(tab.AllKnownPrinterNames(), ElementsAre("Sys", "Bar", "Sock", "Office", "Gone"));
}

TEST_F(AliasesTabTest, ListFromTheStore) {
  tab.RefreshAliases();
  EXPECT_TRUE(tab.lines.empty());  // the hint shows
  ASSERT_TRUE(ps.store.SetPrinterAlias("POS", "Bar"));
  ASSERT_TRUE(ps.store.SetPrinterAlias("OLD", "Gone"));  // an unknown printer still shows
  tab.RefreshAliases();
  // OLD leads although POS was stored first: the lines follow the alias, not the order of adding.
  EXPECT_THAT(tab.lines, ElementsAre(AliasLine{"OLD", "Gone"}, AliasLine{"POS", "Bar"}));
}

TEST_F(AliasesTabTest, AddTrimsChecksAndResetsTheRow) {
  struct Case {
    const char* name;
    std::string entry, choice;
    bool added;
  };
  // The cases share one store, so their order matters: the last needs the POS -> Bar that the
  // third adds, and turns it into POS -> Sys.
  const Case cases[] = {
      {"no alias", "   ", "Bar", false},
      {"no printer", "POS", "", false},
      {"trimmed", "  POS ", "Bar", true},
      {"existing alias gets the new printer", "POS", "Sys", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::AliasMap before = Aliases();
    tab.aliasNameEntry = c.entry;
    tab.aliasPrinterChoice = c.choice;
    tab.Add();
    if (!c.added) {
      EXPECT_EQ(ErrorShown(), "Enter an alias name and select a printer");
      EXPECT_EQ(Aliases(), before);
      EXPECT_EQ(tab.aliasNameEntry, c.entry);  // kept for another try
      continue;
    }
    EXPECT_TRUE(dialogs.Empty());
    EXPECT_EQ(Aliases(), (config::AliasMap{{"POS", c.choice}}));
    EXPECT_THAT(tab.lines, ElementsAre(AliasLine{"POS", c.choice}));
    EXPECT_EQ(tab.aliasNameEntry, "");
    EXPECT_EQ(tab.aliasPrinterChoice, "");
  }
}

// The printer choice's options are read afresh after an Add, and the edit
// dialog reads them each time it opens.
TEST_F(AliasesTabTest, PrinterChoicesFollowTheStore) {
  tab.ResetOptions();
  EXPECT_THAT(tab.printerOptions, ElementsAre("Sys", "Bar"));
  ASSERT_TRUE(ps.store.AddSocketPrinter("New", "127.0.0.1", 9100, ""));
  // printerOptions is a copy from the last reset, so New is missing here while the dialog opened
  // next has it.
  EXPECT_THAT(tab.printerOptions, ElementsAre("Sys", "Bar"));
  tab.ShowEditAliasDialog("POS", "Bar");
  EXPECT_THAT(dialogs.Front()->fields[1].options, ElementsAre("Sys", "Bar", "New"));
  dialogs.Close(false);
  tab.aliasNameEntry = "POS";
  tab.aliasPrinterChoice = "Bar";
  tab.Add();
  EXPECT_THAT(tab.printerOptions, ElementsAre("Sys", "Bar", "New"));
}

// With a query of its own, the edit dialog opens at once and its printer
// choice takes the names that the query finds when it answers.
TEST_F(AliasesTabTest, EditDialogAsksForFreshNames) {
  // The queue, the names and the mutex are declared before the query that uses them, so they are
  // destroyed after it.
  UiQueue queue;
  std::vector<std::string> found = {"Fresh", "Sys"};
  std::mutex mu;  // found is read on the query's thread
  PrinterQuery query{queue, [&] {
                       std::lock_guard lock(mu);
                       return commands::NameList(found);
                     }};
  AliasesTab fresh{ps.store, dialogs, [this] { return system; }, &query};
  ASSERT_TRUE(ps.store.AddSocketPrinter("Sock", "127.0.0.1", 9100, ""));

  fresh.ShowEditAliasDialog("POS", "Bar");
  const FormField* choice = &dialogs.Front()->fields[1];
  EXPECT_TRUE(choice->loading);
  EXPECT_THAT(choice->options, ElementsAre("Sys", "Bar", "Sock"));  // the last known, meanwhile
  ASSERT_TRUE(testing::DrainUntil(queue, [&] { return !choice->loading; }));
  // The answer replaces the system names Sys and Bar by Fresh and Sys; Sock stays because it comes
  // from the store. Bar is no longer an option, yet the field keeps it as its text.
  EXPECT_THAT(choice->options, ElementsAre("Fresh", "Sys", "Sock"));
  EXPECT_EQ(choice->text, "Bar");
  dialogs.Close(false);

  // Each opening asks again; one closed before the answer is left alone.
  {
    std::lock_guard lock(mu);
    found = {"Later"};
  }
  fresh.ShowEditAliasDialog("POS", "Bar");
  dialogs.Close(false);
  // Waits out the query of the closed dialog, so that the check below sees what its answer did: no
  // dialog came back.
  ASSERT_TRUE(testing::DrainUntil(queue, [&] { return !query.Pending(); }));
  EXPECT_EQ(dialogs.Front(), nullptr);
  fresh.ShowEditAliasDialog("POS", "Bar");
  choice = &dialogs.Front()->fields[1];
  ASSERT_TRUE(testing::DrainUntil(queue, [&] { return !choice->loading; }));
  EXPECT_THAT(choice->options, ElementsAre("Later", "Sock"));
  EXPECT_EQ(query.Runs(), 3u);
}

TEST_F(AliasesTabTest, EditRenamesChangesAndChecks) {
  auto reset = [&] {
    ASSERT_TRUE(ps.store.Change([](config::ConfigData& cfg) { cfg = {}; }));
    ASSERT_TRUE(ps.store.SetPrinterAlias("POS", "Bar"));
    ASSERT_TRUE(ps.store.SetPrinterAlias("TILL", "Sys"));
  };
  struct Case {
    const char* name;
    std::string alias, printer;
    config::AliasMap after;
    std::string error;
  };
  // Each case edits POS -> Bar, with TILL -> Sys beside it. In the third, POS becomes TILL ->
  // Other, which drops POS and overwrites TILL -> Sys, so one alias is left.
  const Case cases[] = {
      {"printer only", "POS", "Sys", {{"POS", "Sys"}, {"TILL", "Sys"}}, ""},
      {"rename, trimmed", " FRONT ", "Bar", {{"FRONT", "Bar"}, {"TILL", "Sys"}}, ""},
      {"rename onto another alias", "TILL", "Other", {{"TILL", "Other"}}, ""},
      {"empty alias", "  ", "Bar", {{"POS", "Bar"}, {"TILL", "Sys"}}, "Alias and printer required"},
      {"no printer", "POS", "", {{"POS", "Bar"}, {"TILL", "Sys"}}, "Alias and printer required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    tab.ShowEditAliasDialog("POS", "Bar");
    const Dialog* d = dialogs.Front();
    EXPECT_EQ(d->fields[0].text, "POS");
    EXPECT_EQ(d->fields[1].text, "Bar");
    EXPECT_TRUE(d->fields[1].choice);
    Edit(c.alias, c.printer);
    EXPECT_EQ(ErrorShown(), c.error);
    EXPECT_EQ(Aliases(), c.after);
    // reset() writes to the store without telling the tab, so after a rejected edit the lines may
    // still be those of an earlier case; only a saved edit must have refreshed them.
    if (c.error.empty()) {
      EXPECT_EQ(tab.lines.size(), c.after.size());
    }
  }
  // The current printer shows even when no source lists it any more.
  tab.ShowEditAliasDialog("OLD", "Gone");
  EXPECT_EQ(dialogs.Front()->fields[1].text, "Gone");
  dialogs.Close(false);
  EXPECT_EQ(Aliases().count("OLD"), 0u);
}

TEST_F(AliasesTabTest, DeleteAsksFirst) {
  ASSERT_TRUE(ps.store.SetPrinterAlias("POS", "Bar"));
  ASSERT_TRUE(ps.store.SetPrinterAlias("say \"hi\"\\", "Bar"));
  tab.RefreshAliases();

  tab.Delete("POS");
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Delete Alias");
  EXPECT_EQ(dialogs.Front()->message, "Remove alias \"POS\"?");
  EXPECT_EQ(dialogs.Front()->dismiss, "No");
  EXPECT_EQ(dialogs.Front()->confirm, "Yes");
  EXPECT_EQ(Aliases().count("POS"), 1u);  // nothing before the answer
  dialogs.Close(false);
  EXPECT_EQ(Aliases().count("POS"), 1u);

  tab.Delete("say \"hi\"\\");
  // Quotes and backslashes inside the alias are escaped in the message: each " gains a backslash
  // and the final backslash is doubled.
  EXPECT_EQ(dialogs.Front()->message, "Remove alias \"say \\\"hi\\\"\\\\\"?");
  dialogs.Close(true);
  EXPECT_EQ(Aliases(), (config::AliasMap{{"POS", "Bar"}}));
  EXPECT_THAT(tab.lines, ElementsAre(AliasLine{"POS", "Bar"}));
}

}  // namespace
}  // namespace gui

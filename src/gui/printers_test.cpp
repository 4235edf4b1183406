#include "gui/printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/test_support.h"

namespace gui {
namespace {

using testing::DrainUntil;
using ::testing::ElementsAre;
using ::testing::Pair;
using Source = PrinterRow::Source;

// The tab over a private store, with the test as the UI thread and a
// discovery that answers `system`.
class PrintersTabTest : public ::testing::Test {
 protected:
  // Refresh, and wait for the answer to be applied.
  void Refresh() {
    tab.RefreshPrinters();
    ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Querying(); }));
  }
  const PrinterRow* Row(const std::string& name, Source src) const {
    for (const PrinterRow& r : tab.rows) {
      if (r.name == name && r.source == src) return &r;
    }
    return nullptr;
  }
  std::size_t Index(const std::string& name, Source src) const {
    return static_cast<std::size_t>(Row(name, src) - tab.rows.data());
  }
  // Fills the front form dialog's fields in order and confirms it.
  void Submit(const std::vector<std::string>& values) {
    Dialog* d = dialogs.Front();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->fields.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) d->fields[i].text = values[i];
    dialogs.Close(true);
  }
  config::ActivePrinterMap Active() { return ps.store.GetActivePrinters().value(); }

  testing::PrivateStore ps;
  UiQueue queue;
  Dialogs dialogs;
  commands::NameList system = std::vector<std::string>{"Shared", "Sys"};
  PrinterQuery query{queue, [this] { return system; }};
  PrintersTab tab{ps.store, dialogs, query};
};

TEST_F(PrintersTabTest, RowsFromDiscoveryThenSocketThenSMB) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Shared", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.AddSocketPrinter("Usb", "127.0.0.1", 9100, "/dev/usb/lp0"));
  ASSERT_TRUE(ps.store.AddSMBPrinter("Office", "nas", "POS", "u", "p"));
  ASSERT_TRUE(ps.store.SetPrinterType("Sys", "label", "QL|QL-800", std::nullopt));
  ASSERT_TRUE(ps.store.SetPrinterType("Office", "", std::nullopt, std::nullopt));
  ASSERT_TRUE(ps.store.SetPrinterType("Gone", "receipt", std::nullopt, std::nullopt));
  Refresh();

  struct Want {
    std::string name;
    Source source;
    std::string tag;
    bool active;
    std::string ptype;
  };
  const std::vector<Want> want = {
      {"Shared", Source::kSystem, "system", false, "A4"},
      {"Sys", Source::kSystem, "system", true, "label"},  // shown as stored
      {"Shared", Source::kSocket, "socket 127.0.0.1:9100", false, "A4"},
      {"Usb", Source::kSocket, "socket /dev/usb/lp0", false, "A4"},
      {"Office", Source::kSMB, "smb //nas/POS", true, "A4"},  // active, no type
  };
  ASSERT_EQ(tab.rows.size(), want.size());  // "Gone" has no source: no row
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name + " " + want[i].tag);
    const PrinterRow& r = tab.rows[i];
    EXPECT_EQ(r.name, want[i].name);
    EXPECT_EQ(r.source, want[i].source);
    EXPECT_EQ(r.tag, want[i].tag);
    EXPECT_EQ(r.active, want[i].active);
    EXPECT_EQ(r.checked, want[i].active);
    EXPECT_EQ(r.ptype, want[i].ptype);
  }
  EXPECT_TRUE(tab.queryNote.empty());
}

// Save writes the ticked rows: the later of two rows with one name gives
// the type, a stored type stays as stored, model and device stay for a
// printer that stays active, and an active printer without a row is gone.
TEST_F(PrintersTabTest, SaveWritesTheTickedRows) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Shared", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.SetPrinterType("Sys", "label", "QL|QL-800", std::nullopt));
  ASSERT_TRUE(ps.store.SetPrinterType("Gone", "receipt", std::nullopt, "dev"));
  Refresh();

  tab.SetChecked(Index("Shared", Source::kSystem), true);
  tab.SetChecked(Index("Shared", Source::kSocket), true);
  tab.SetType(Index("Shared", Source::kSocket), "Receipt");
  tab.SetChecked(tab.rows.size(), true);  // out of range: ignored
  EXPECT_THAT(tab.Selection(), ElementsAre(Pair("Shared", "Receipt"), Pair("Sys", "label")));

  tab.Save();
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Saved");
  EXPECT_EQ(dialogs.Front()->message, "Active printers updated.");
  EXPECT_EQ(Active(), (config::ActivePrinterMap{{"Shared", {"Receipt", "", ""}},
                                                {"Sys", {"label", "QL|QL-800", ""}}}));
  // The list is not rebuilt: the names become bold at the next rebuild.
  EXPECT_FALSE(Row("Shared", Source::kSocket)->active);
  Refresh();
  EXPECT_TRUE(Row("Shared", Source::kSocket)->active);
  EXPECT_EQ(Row("Shared", Source::kSystem)->ptype, "Receipt");

  // Unticking everything empties the active set.
  for (std::size_t i = 0; i < tab.rows.size(); ++i) tab.SetChecked(i, false);
  tab.Save();
  EXPECT_TRUE(Active().empty());
}

TEST_F(PrintersTabTest, RefreshDropsUnsavedTicks) {
  Refresh();
  tab.SetChecked(0, true);
  tab.SetType(0, "Label");
  Refresh();
  EXPECT_FALSE(tab.rows[0].checked);
  EXPECT_EQ(tab.rows[0].ptype, "A4");
  EXPECT_TRUE(Active().empty());
}

TEST_F(PrintersTabTest, SaveShowsTheStoresError) {
  Refresh();
  tab.SetChecked(0, true);
  // The configuration path is a directory: the store cannot read it.
  std::filesystem::create_directory(ps.store.path());
  tab.Save();
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Error");
  EXPECT_FALSE(dialogs.Front()->message.empty());
  dialogs.Close(true);
  EXPECT_TRUE(dialogs.Empty());  // no "Saved" after it
}

TEST_F(PrintersTabTest, QueryProblemsLeaveTheStoresPrinters) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  system = std::vector<std::string>{};  // could not run
  Refresh();
  ASSERT_EQ(tab.rows.size(), 1u);
  EXPECT_EQ(tab.rows[0].name, "Bar");
  EXPECT_THAT(tab.queryNote, ::testing::HasSubstr("could not be listed"));

  system = std::nullopt;  // ran, none installed: no note
  Refresh();
  EXPECT_EQ(tab.rows.size(), 1u);
  EXPECT_TRUE(tab.queryNote.empty());
}

TEST_F(PrintersTabTest, SaveAfterAFailedQueryKeepsTheUnlistedActivePrinters) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.SetPrinterType("Sys", "label", "QL|QL-800", std::nullopt));
  ASSERT_TRUE(ps.store.SetPrinterType("Bar", "Receipt", std::nullopt, std::nullopt));
  system = std::vector<std::string>{};  // the print system could not be asked
  Refresh();
  ASSERT_FALSE(tab.queryNote.empty());
  tab.SetChecked(Index("Bar", Source::kSocket), false);  // a shown row can be unticked
  tab.Save();
  // Sys has no row to untick: it stays; Bar was unticked: it goes.
  EXPECT_EQ(Active(), (config::ActivePrinterMap{{"Sys", {"label", "QL|QL-800", ""}}}));

  // With the system printers listed, an active printer without a row goes.
  system = std::vector<std::string>{"Other"};
  Refresh();
  tab.Save();
  EXPECT_TRUE(Active().empty());
}

TEST_F(PrintersTabTest, SaveIsOffWhileTheQueryRuns) {
  ASSERT_TRUE(ps.store.SetPrinterType("Sys", "A4", std::nullopt, std::nullopt));
  tab.RefreshPrinters();  // not yet answered: no rows, and Save would empty the set
  ASSERT_TRUE(tab.Querying());
  tab.Save();
  EXPECT_TRUE(dialogs.Empty());
  EXPECT_EQ(Active().size(), 1u);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Querying(); }));
}

TEST_F(PrintersTabTest, AddSocketDialogChecksItsEntries) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;  // Name, IP, Port
    bool added;
    std::string storedName;
    std::int64_t port;
  };
  const Case cases[] = {
      {"trimmed", {"  P1 ", " 127.0.0.1 ", " 9100 "}, true, "P1", 9100},
      {"port 0", {"P", "127.0.0.1", "0"}, true, "P", 0},
      {"port 70000", {"P", "127.0.0.1", "70000"}, true, "P", 70000},
      {"port -1", {"P", "127.0.0.1", "-1"}, true, "P", -1},
      {"port +5", {"P", "127.0.0.1", "+5"}, true, "P", 5},
      {"empty port (the placeholder is a hint)", {"P", "127.0.0.1", ""}, false, "", 0},
      {"port not a number", {"P", "127.0.0.1", "91a"}, false, "", 0},
      {"port beyond 64 bits", {"P", "127.0.0.1", "9223372036854775808"}, false, "", 0},
      {"name of spaces", {"   ", "127.0.0.1", "9100"}, false, "", 0},
      {"no IP", {"P", "  ", "9100"}, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ps.store.Change([](config::ConfigData& cfg) { cfg = {}; }));
    tab.ShowAddSocketDialog();
    ASSERT_EQ(dialogs.Front()->title, "Add Socket Printer");
    EXPECT_EQ(dialogs.Front()->confirm, "Add");
    Submit(c.fields);
    auto sockets = ps.store.GetSocketPrinters().value();
    if (c.added) {
      EXPECT_TRUE(dialogs.Empty());
      EXPECT_EQ(sockets, (config::SocketPrinterMap{{c.storedName, {"127.0.0.1", c.port, ""}}}));
      ASSERT_NE(Row(c.storedName, Source::kSocket), nullptr);  // rebuilt
    } else {
      ASSERT_NE(dialogs.Front(), nullptr);
      EXPECT_EQ(dialogs.Front()->title, "Error");
      EXPECT_EQ(dialogs.Front()->message, "Name, IP, and valid port required");
      dialogs.Close(true);
      EXPECT_TRUE(sockets.empty());
    }
  }
  // Cancel writes nothing.
  tab.ShowAddSocketDialog();
  dialogs.Front()->fields[0].text = "P";
  dialogs.Close(false);
  EXPECT_TRUE(dialogs.Empty());
  EXPECT_TRUE(ps.store.GetSocketPrinters()->empty());
}

TEST_F(PrintersTabTest, AddSMBDialogTakesEntriesAsTyped) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;  // Name, Server, Share, User, Password
    bool added;
  };
  const Case cases[] = {
      {"name of spaces kept, nothing trimmed", {"  ", " nas ", "POS ", " u", "p w"}, true},
      {"user and password optional", {"Office", "nas", "POS", "", ""}, true},
      {"no share", {"Office", "nas", "", "u", "p"}, false},
      {"no server", {"Office", "", "POS", "u", "p"}, false},
      {"no name", {"", "nas", "POS", "u", "p"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ps.store.Change([](config::ConfigData& cfg) { cfg = {}; }));
    tab.ShowAddSMBDialog();
    ASSERT_EQ(dialogs.Front()->title, "Add SMB Printer");
    EXPECT_TRUE(dialogs.Front()->fields[4].password);
    Submit(c.fields);
    auto smbs = ps.store.GetSMBPrinters().value();
    if (c.added) {
      const auto& f = c.fields;
      EXPECT_EQ(smbs, (config::SMBPrinterMap{{f[0], {f[1], f[2], f[3], f[4]}}}));
    } else {
      ASSERT_NE(dialogs.Front(), nullptr);
      EXPECT_EQ(dialogs.Front()->message, "Name, server, and share required");
      dialogs.Close(true);
      EXPECT_TRUE(smbs.empty());
    }
  }
}

// Deleting a socket or SMB row removes the printer at once, but not its
// active entry, which the next Save drops.
TEST_F(PrintersTabTest, DeleteRemovesThePrinterNotItsActiveEntry) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.AddSMBPrinter("Office", "nas", "POS", "", ""));
  ASSERT_TRUE(ps.store.SetPrinterType("Bar", "receipt", std::nullopt, std::nullopt));
  Refresh();
  tab.DeleteRow(Index("Sys", Source::kSystem));  // system rows have no delete
  tab.DeleteRow(Index("Bar", Source::kSocket));
  EXPECT_EQ(Row("Bar", Source::kSocket), nullptr);
  tab.DeleteRow(Index("Office", Source::kSMB));
  EXPECT_EQ(tab.rows.size(), 2u);
  EXPECT_TRUE(ps.store.GetSocketPrinters()->empty());
  EXPECT_TRUE(ps.store.GetSMBPrinters()->empty());
  EXPECT_EQ(Active().count("Bar"), 1u);
  tab.Save();
  EXPECT_TRUE(Active().empty());
}

}  // namespace
}  // namespace gui

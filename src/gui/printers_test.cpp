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
  // The test print's and the status check's stand-ins.
  std::vector<std::string> printed;
  base::Result<PrintedJob> printOutcome = PrintedJob{12, "Sent"};
  printers::PrinterStatus status;
  PrintersTab tab{ps.store, dialogs, query, queue,
                  PrinterActions{[this](const std::string& name) {
                                   printed.push_back(name);
                                   return printOutcome;
                                 },
                                 [this](const std::string&) { return status; }}};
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
    const std::vector<std::string>& options;
  };
  const std::vector<Want> want = {
      {"Shared", Source::kSystem, "system", false, "A4", kPrinterTypes},
      {"Sys", Source::kSystem, "system", true, "Label", kPrinterTypes},  // stored "label"
      // Raw printers: Receipt unless told, and never A4.
      {"Shared", Source::kSocket, "socket 127.0.0.1:9100", false, "Receipt", kRawPrinterTypes},
      {"Usb", Source::kSocket, "socket /dev/usb/lp0", false, "Receipt", kRawPrinterTypes},
      {"Office", Source::kSMB, "smb //nas/POS", true, "Receipt", kRawPrinterTypes},  // no type
      // Active, but no source lists it: a row of its own.
      {"Gone", Source::kActive, "active", true, "Receipt", kPrinterTypes},
  };
  ASSERT_EQ(tab.rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name + " " + want[i].tag);
    const PrinterRow& r = tab.rows[i];
    EXPECT_EQ(r.name, want[i].name);
    EXPECT_EQ(r.source, want[i].source);
    EXPECT_EQ(r.tag, want[i].tag);
    EXPECT_EQ(r.active, want[i].active);
    EXPECT_EQ(r.checked, want[i].active);
    EXPECT_EQ(r.ptype, want[i].ptype);
    EXPECT_EQ(r.Options(), want[i].options);
    EXPECT_FALSE(r.Edited());
  }
  EXPECT_EQ(tab.rows[2].where, "127.0.0.1:9100");
  EXPECT_EQ(tab.rows[4].where, "//nas/POS");
  EXPECT_TRUE(tab.queryNote.empty());
}

TEST(PrinterTypesTest, ShownCapitalisedStoredInLowerCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a4", "A4"}, {"LABEL", "Label"}, {"receipt", "Receipt"}, {"Receipt", "Receipt"}};
  for (const auto& [stored, shown] : cases) {
    EXPECT_EQ(ShownType(stored), shown) << stored;
    EXPECT_EQ(StoredType(shown), std::string(1, std::tolower(shown[0])) + shown.substr(1));
  }
  EXPECT_EQ(ShownType("weird"), "weird");  // none of the options: as stored
  EXPECT_EQ(StoredType("weird"), "weird");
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
  tab.SetType(Index("Shared", Source::kSocket), "Label");
  tab.SetType(Index("Shared", Source::kSocket), "Receipt");
  tab.SetChecked(Index("Gone", Source::kActive), false);
  tab.SetChecked(tab.rows.size(), true);  // out of range: ignored
  EXPECT_THAT(tab.Selection(), ElementsAre(Pair("Shared", "receipt"), Pair("Sys", "label")));

  tab.Save();
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Saved");
  EXPECT_EQ(dialogs.Front()->message, "Active printers updated.");
  EXPECT_EQ(Active(), (config::ActivePrinterMap{{"Shared", {"receipt", "", ""}},
                                                {"Sys", {"label", "QL|QL-800", ""}}}));
  // The list is not rebuilt: the names become bold at the next rebuild;
  // the rows are no longer unsaved.
  EXPECT_FALSE(Row("Shared", Source::kSocket)->active);
  for (const PrinterRow& r : tab.rows) EXPECT_FALSE(r.Edited()) << r.name;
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

// An active printer keeps its row whether or not discovery lists it, so a
// print system that was slow or down for a moment loses no printer at Save.
TEST_F(PrintersTabTest, EveryActivePrinterKeepsARowWhateverDiscoveryFinds) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.SetPrinterType("Sys", "label", "QL|QL-800", std::nullopt));
  ASSERT_TRUE(ps.store.SetPrinterType("Bar", "Receipt", std::nullopt, std::nullopt));
  system = std::vector<std::string>{};  // the print system could not be asked
  Refresh();
  ASSERT_FALSE(tab.queryNote.empty());
  ASSERT_NE(Row("Sys", Source::kActive), nullptr);
  EXPECT_EQ(Row("Sys", Source::kActive)->tag, "active QL|QL-800");
  tab.SetChecked(Index("Bar", Source::kSocket), false);
  tab.Save();
  EXPECT_EQ(Active(), (config::ActivePrinterMap{{"Sys", {"label", "QL|QL-800", ""}}}));

  system = std::vector<std::string>{"Sys"};  // listed again: one row, the system's
  Refresh();
  EXPECT_EQ(Row("Sys", Source::kActive), nullptr);
  EXPECT_TRUE(Row("Sys", Source::kSystem)->active);
}

// A change of the store from elsewhere reaches the rows; a row's unsaved
// tick and type stay, marked, and a later Save writes them.
TEST_F(PrintersTabTest, FollowingTheStoreKeepsUnsavedEdits) {
  Refresh();
  tab.SetChecked(Index("Shared", Source::kSystem), true);
  tab.SetType(Index("Shared", Source::kSystem), "Receipt");
  EXPECT_TRUE(Row("Shared", Source::kSystem)->Edited());
  config::Store other(ps.store.path(), [](const char*) { return std::string(); });
  ASSERT_TRUE(other.SetPrinterType("Sys", "a4", std::nullopt, std::nullopt));
  ASSERT_TRUE(other.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  tab.Follow();
  const PrinterRow* shared = Row("Shared", Source::kSystem);
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->checked);
  EXPECT_EQ(shared->ptype, "Receipt");
  EXPECT_TRUE(shared->Edited());
  EXPECT_TRUE(Row("Sys", Source::kSystem)->checked);  // from the other store
  EXPECT_FALSE(Row("Sys", Source::kSystem)->Edited());
  EXPECT_NE(Row("Bar", Source::kSocket), nullptr);
  tab.Save();
  EXPECT_EQ(Active(),
            (config::ActivePrinterMap{{"Shared", {"receipt", "", ""}}, {"Sys", {"a4", "", ""}}}));
}

// A label printer needs its model ("Class|Model") before Save writes
// anything, as set_printer_type asks; a wrong model is asked for again
// with what was typed kept.
TEST_F(PrintersTabTest, ALabelPrinterWithoutAModelIsAskedForIt) {
  Refresh();
  tab.SetChecked(Index("Sys", Source::kSystem), true);
  tab.SetType(Index("Sys", Source::kSystem), "Label");
  tab.Save();
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Label Printer Model");
  EXPECT_THAT(dialogs.Front()->message, ::testing::HasSubstr("\"Sys\" is a label printer"));
  EXPECT_TRUE(Active().empty());  // nothing written yet

  Submit({"QL-800"});  // no class
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Label Printer Model");
  EXPECT_EQ(dialogs.Front()->fields[0].text, "QL-800");
  EXPECT_THAT(dialogs.Front()->message, ::testing::HasSubstr("Class|Model"));
  EXPECT_TRUE(Active().empty());

  Submit({"Brother|QL-800"});
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Saved");
  EXPECT_EQ(Active(), (config::ActivePrinterMap{{"Sys", {"label", "Brother|QL-800", ""}}}));

  // A name that is an alias is refused as set_printer_type refuses it, not
  // asked for a model.
  dialogs.Close(true);
  ASSERT_TRUE(ps.store.UpdateActivePrinters({}));
  ASSERT_TRUE(ps.store.SetPrinterAlias("Shared", "Sys"));
  Refresh();
  tab.SetChecked(Index("Shared", Source::kSystem), true);
  tab.SetType(Index("Shared", Source::kSystem), "Label");
  tab.Save();
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Error");
  EXPECT_THAT(dialogs.Front()->message, ::testing::HasSubstr("is an alias"));
  EXPECT_TRUE(Active().empty());
  dialogs.Close(true);
  ASSERT_TRUE(ps.store.RemovePrinterAlias("Shared"));

  // Cancel writes nothing.
  Refresh();
  tab.SetChecked(Index("Shared", Source::kSystem), true);
  tab.SetType(Index("Shared", Source::kSystem), "Label");
  tab.Save();
  dialogs.Close(false);
  EXPECT_TRUE(dialogs.Empty());
  EXPECT_TRUE(Active().empty());
}

TEST_F(PrintersTabTest, SaveIsOffWhileTheQueryRuns) {
  ASSERT_TRUE(ps.store.SetPrinterType("Sys", "a4", std::nullopt, std::nullopt));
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
      {"empty port: 9100", {"P", "127.0.0.1", "  "}, true, "P", 9100},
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
      // The form comes back with what was typed.
      ASSERT_NE(dialogs.Front(), nullptr);
      EXPECT_EQ(dialogs.Front()->title, "Add Socket Printer");
      for (std::size_t i = 0; i < c.fields.size(); ++i) {
        EXPECT_EQ(dialogs.Front()->fields[i].text, c.fields[i]);
      }
      dialogs.Close(false);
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
      ASSERT_NE(dialogs.Front(), nullptr);
      EXPECT_EQ(dialogs.Front()->fields[4].text, c.fields[4]);
      dialogs.Close(false);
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
  EXPECT_TRUE(ps.store.GetSocketPrinters()->empty());
  EXPECT_TRUE(ps.store.GetSMBPrinters()->empty());
  EXPECT_EQ(Active().count("Bar"), 1u);
  // Still active: listed as such until it is unticked and saved.
  ASSERT_EQ(tab.rows.size(), 3u);
  const std::size_t bar = Index("Bar", Source::kActive);
  ASSERT_LT(bar, tab.rows.size());
  tab.SetChecked(bar, false);
  tab.Save();
  EXPECT_TRUE(Active().empty());
}

// Test print and Check status: off the UI thread, on active rows only,
// their answers in dialogs.
TEST_F(PrintersTabTest, TestPrintAndCheckStatusAnswerInDialogs) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.SetPrinterType("Bar", "receipt", std::nullopt, std::nullopt));
  Refresh();
  tab.TestPrint(Index("Sys", Source::kSystem));  // not active: nothing
  EXPECT_FALSE(tab.Busy());
  const std::size_t bar = Index("Bar", Source::kSocket);
  tab.TestPrint(bar);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Busy(); }));
  EXPECT_EQ(printed, std::vector<std::string>{"Bar"});
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Test Print");
  EXPECT_EQ(dialogs.Front()->message,
            "A test page went to \"Bar\" as job 12 (Sent); the Jobs tab lists it.");
  dialogs.Close(true);

  printOutcome = base::Fail("dial tcp 127.0.0.1:9100: connection refused");
  tab.TestPrint(bar);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Busy(); }));
  EXPECT_EQ(dialogs.Front()->title, "Error");
  EXPECT_THAT(dialogs.Front()->message, ::testing::HasSubstr("connection refused"));
  dialogs.Close(true);

  status.state = printers::kStateOffline;
  status.detail = "connection refused";
  tab.CheckStatus(bar);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Busy(); }));
  EXPECT_EQ(dialogs.Front()->title, "Status of Bar");
  EXPECT_EQ(dialogs.Front()->message, "No answer from 127.0.0.1:9100\n\nconnection refused");
}

// A receipt printer's stored profile as its row shows it: a width is "58 mm"
// or "80 mm" only when it is what that paper prints at the stored dpi.
TEST_F(PrintersTabTest, ReceiptRowsShowTheStoredPaperAndLanguage) {
  struct Case {
    std::int64_t width_dots, dpi;
    std::string language;
    std::string paper, dots, shown_language;
  };
  const std::vector<Case> cases = {
      {0, 0, "", "80 mm", "576", "ESC/POS"},  // nothing stored: the defaults
      {384, 203, "escpos", "58 mm", "384", "ESC/POS"}, {576, 203, "zpl", "80 mm", "576", "ZPL"},
      {576, 300, "", "58 mm", "576", "ESC/POS"},  // 48 mm at 12 dots per mm
      {864, 300, "", "80 mm", "864", "ESC/POS"},       {500, 203, "", "Other", "500", "ESC/POS"},
      {384, 203, "epl", "58 mm", "384", "ESC/POS"},  // unknown: read as ESC/POS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width_dots) + " at " + std::to_string(c.dpi));
    ASSERT_TRUE(ps.store.Change([&](config::ConfigData& d) {
      d.ActivePrinters["R"] = {
          .Type = "receipt", .WidthDots = c.width_dots, .Dpi = c.dpi, .Language = c.language};
    }));
    Refresh();
    const PrinterRow* r = Row("R", Source::kActive);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->Receipt());
    EXPECT_EQ(r->paper, c.paper);
    EXPECT_EQ(r->dots, c.dots);
    EXPECT_EQ(r->language, c.shown_language);
    EXPECT_FALSE(r->Edited());
  }
}

// Save writes a receipt row's paper and language by set_printer_profile's
// rules, with its error texts; a refusal writes nothing, not even the
// other rows' ticks, and the row stays unsaved.
TEST_F(PrintersTabTest, SaveWritesPaperAndLanguageByTheCommandsRules) {
  struct Case {
    std::string name;
    std::int64_t dpi;  // stored
    std::string paper, dots, language;
    std::int64_t want_dots;  // stored after Save
    std::string want_language;
    std::string error;  // "": saved
  };
  const std::vector<Case> cases = {
      {"58 mm", 203, "58 mm", "", "ESC/POS", 384, "escpos", ""},
      {"80 mm at 300 dpi", 300, "80 mm", "", "ESC/POS", 864, "escpos", ""},
      {"language only", 203, "80 mm", "", "ZPL", 576, "zpl", ""},
      {"other", 203, "Other", " 512 ", "ESC/POS", 512, "escpos", ""},
      {"widest", 203, "Other", "4096", "ESC/POS", 4096, "escpos", ""},
      {"too wide", 203, "Other", "4097", "ESC/POS", 0, "",
       "Invalid width: want 1 to 4096, got 4097"},
      {"zero", 203, "Other", "0", "ZPL", 0, "", "Invalid width: want 1 to 4096, got 0"},
      {"negative", 203, "Other", "-8", "ESC/POS", 0, "", "Invalid width: want 1 to 4096, got -8"},
      {"empty", 203, "Other", "", "ESC/POS", 0, "", "Invalid width_dots: want a whole number"},
      {"no number", 203, "Other", "5e2", "ESC/POS", 0, "",
       "Invalid width_dots: want a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const config::PrinterInfo before{.Type = "receipt", .Dpi = c.dpi, .Cut = false};
    ASSERT_TRUE(ps.store.Change([&](config::ConfigData& d) {
      d.ActivePrinters = {{"R", before}};
      d.SocketPrinters = {};
    }));
    Refresh();
    const std::size_t i = Index("R", Source::kActive);
    tab.SetPaper(i, c.paper);
    if (c.paper == "Other") tab.SetDots(i, c.dots);
    tab.SetLanguage(i, c.language);
    tab.SetChecked(Index("Sys", Source::kSystem), true);  // another row's edit
    ASSERT_TRUE(tab.rows[i].Edited());
    tab.Save();
    ASSERT_NE(dialogs.Front(), nullptr);
    if (!c.error.empty()) {
      EXPECT_EQ(dialogs.Front()->title, "Error");
      EXPECT_EQ(dialogs.Front()->message, c.error);
      EXPECT_EQ(Active(), (config::ActivePrinterMap{{"R", before}}));
      EXPECT_TRUE(tab.rows[i].Edited());
    } else {
      EXPECT_EQ(dialogs.Front()->title, "Saved");
      const config::PrinterInfo r = Active().at("R");
      EXPECT_EQ(r.WidthDots, c.want_dots);
      EXPECT_EQ(r.Language, c.want_language);
      EXPECT_EQ(r.Dpi, c.dpi);
      EXPECT_FALSE(r.Cut);  // what the row does not edit stays
      EXPECT_TRUE(Active().contains("Sys"));
      EXPECT_FALSE(tab.rows[i].Edited());
      Refresh();  // read back, the row shows what it saved
      EXPECT_EQ(Row("R", Source::kActive)->dots, std::to_string(c.want_dots));
    }
    dialogs.Close(true);
  }
}

// A row becomes a receipt printer and gets its paper in one Save; a row
// whose paper was edited and which is then saved as a label printer (or
// unticked) writes no profile.
TEST_F(PrintersTabTest, PaperIsSavedOnlyForRowsSavedAsReceiptPrinters) {
  ASSERT_TRUE(ps.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(ps.store.AddSocketPrinter("Kit", "127.0.0.1", 9101, ""));
  ASSERT_TRUE(ps.store.SetPrinterType("Kit", "receipt", std::nullopt, std::nullopt));
  Refresh();
  const std::size_t bar = Index("Bar", Source::kSocket), kit = Index("Kit", Source::kSocket);
  EXPECT_FALSE(tab.rows[bar].Receipt());  // not ticked: no paper shown
  tab.SetChecked(bar, true);
  tab.SetPaper(bar, "58 mm");
  EXPECT_EQ(tab.rows[bar].dots, "384");
  tab.SetPaper(kit, "Other");
  tab.SetDots(kit, "9999");  // would be refused
  tab.SetType(kit, "Label");
  EXPECT_FALSE(tab.rows[kit].ProfileEdited());
  tab.Save();
  // Kit needs a label model first; given, the Save goes on.
  ASSERT_NE(dialogs.Front(), nullptr);
  ASSERT_EQ(dialogs.Front()->title, "Label Printer Model");
  Submit({"Brother|QL-800"});
  ASSERT_NE(dialogs.Front(), nullptr);
  EXPECT_EQ(dialogs.Front()->title, "Saved");
  const config::ActivePrinterMap active = Active();
  EXPECT_EQ(active.at("Bar").Type, "receipt");
  EXPECT_EQ(active.at("Bar").WidthDots, 384);
  EXPECT_EQ(active.at("Kit").Type, "label");
  EXPECT_EQ(active.at("Kit").WidthDots, 0);
  dialogs.Close(true);

  // Of two rows with one name the ticked one gives the paper, as it gives
  // the type; an unticked later row takes nothing away.
  ASSERT_TRUE(ps.store.AddSocketPrinter("Shared", "127.0.0.1", 9102, ""));
  Refresh();
  const std::size_t sys = Index("Shared", Source::kSystem);
  tab.SetChecked(sys, true);
  tab.SetType(sys, "Receipt");
  tab.SetPaper(sys, "58 mm");
  EXPECT_FALSE(Row("Shared", Source::kSocket)->checked);
  tab.Save();
  EXPECT_EQ(Active().at("Shared").WidthDots, 384);
}

// An unsaved paper stays, marked, while the store changes elsewhere; a
// profile set elsewhere reaches a row without such an edit.
TEST_F(PrintersTabTest, FollowingTheStoreKeepsAnUnsavedPaper) {
  for (const char* name : {"A", "B"}) {
    ASSERT_TRUE(ps.store.SetPrinterType(name, "receipt", std::nullopt, std::nullopt));
  }
  Refresh();
  tab.SetPaper(Index("A", Source::kActive), "Other");
  tab.SetDots(Index("A", Source::kActive), "500");
  tab.SetChecked(Index("B", Source::kActive), false);  // a tick edit only
  ASSERT_TRUE(ps.store.ChangeIf([](config::ConfigData& c) {
    for (const char* name : {"A", "B"}) {
      if (auto st =
              commands::ApplyProfile(c, name, {.width_mm = 48, .language = raster::Language::kZpl});
          !st)
        return st;
    }
    return base::Status();
  }));
  tab.Follow();
  const PrinterRow* a = Row("A", Source::kActive);
  EXPECT_EQ(a->paper, "Other");
  EXPECT_EQ(a->dots, "500");
  EXPECT_EQ(a->storedPaper, "58 mm");
  EXPECT_TRUE(a->Edited());
  const PrinterRow* b = Row("B", Source::kActive);
  EXPECT_FALSE(b->checked);
  tab.SetChecked(Index("B", Source::kActive), true);
  EXPECT_EQ(b->paper, "58 mm");
  EXPECT_EQ(b->language, "ZPL");
  EXPECT_FALSE(b->Edited());
  tab.Save();
  EXPECT_EQ(Active().at("A").WidthDots, 500);
  EXPECT_EQ(Active().at("A").Language, "zpl");  // the language came from elsewhere
  EXPECT_EQ(Active().at("B").WidthDots, 384);
}

TEST(StatusWordsTest, PlainWords) {
  struct Case {
    std::string state;
    std::vector<std::string> reasons;
    std::string where, words;
  };
  const Case cases[] = {
      {"ready", {}, "", "Ready"},
      {"ready", {"no-status"}, "127.0.0.1:9100", "Ready"},
      {"ready", {"media-low"}, "", "Ready, paper low"},
      {"offline", {"offline"}, "127.0.0.1:9100", "No answer from 127.0.0.1:9100"},
      {"offline", {}, "", "No answer from the printer"},
      {"stopped", {"media-empty"}, "", "Out of paper"},
      {"stopped", {"door-open", "media-empty"}, "", "Cover open, out of paper"},
      {"stopped", {}, "", "Stopped"},
      {"busy", {"toner-low"}, "", "Busy, toner low"},
      {"unknown", {}, "", "Status unknown"},
  };
  for (const Case& c : cases) {
    printers::PrinterStatus s;
    s.state = c.state;
    for (const std::string& r : c.reasons) s.AddReason(r);
    EXPECT_EQ(StatusWords(s, c.where), c.words) << c.state;
  }
}

}  // namespace
}  // namespace gui

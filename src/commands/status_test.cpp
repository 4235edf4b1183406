/*
 * Tests the routing and the JSON answer of printer_status with probes that only record their calls
 * and fill in fixed states. Settings supplies one configuration whose names cover the routes,
 * including traps such as a chained alias and a spooler printer that shares its name with a socket
 * printer. The first test calls PrinterStatus directly for each name; the second goes through a
 * real settings file and StatusCommand to check the encoded answers.
 */
#include "commands/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace commands {
namespace {

using ::testing::ElementsAre;

// Probes that record which one was asked, and for what.
struct Recorder {
  // Holds the probe calls in order, so a test sees a wrong probe, a second call or a missing one
  // alike.
  std::vector<std::string> calls;
  // The probes capture this, so the Recorder must stay in place for as long as they are used.
  StatusProbes Probes() {
    StatusProbes p;
    p.socket = [this](const std::string& a, printers::PrinterStatus& st) {
      calls.push_back("socket " + a);
      st.state = "ready";
    };
    p.path = [this](const std::string& a, printers::PrinterStatus& st) {
      calls.push_back("path " + a);
      st.state = "offline";
      st.AddReason("offline");
      st.detail = "open " + a + ": No such file or directory";
    };
    p.smb = [this](const config::SMBPrinterInfo& i, printers::PrinterStatus&) {
      calls.push_back("smb " + i.Server + "/" + i.Share);
    };
    p.spooler = [this](const std::string& q, printers::PrinterStatus& st) {
      calls.push_back("spooler " + q);
      st.state = "stopped";
      st.AddReason("paused");
      st.detail = "paused";
      // false, and not left unset, so that the JSON test proves a false value is written out.
      st.accepting = false;
      st.jobs = 2;
    };
    p.label = [this](const std::string& model, printers::PrinterStatus& st) {
      calls.push_back("label " + model);
      st.state = "ready";
    };
    return p;
  }
};

config::ConfigData Settings() {
  config::ConfigData c;
  // Each record lists Type, Model, Device. The types vary in letter case on purpose, and NoModel
  // has a model without a bar, which LabelModel refuses.
  c.ActivePrinters = {{"Bar", {"Receipt", "", ""}},
                      {"Front", {"receipt", "", "Kitchen"}},
                      {"NoModel", {"label", "QL-800", "QL-800"}},
                      {"Office", {"A4", "", ""}},
                      {"Labels", {"label", "QL|QL-820NWB", ""}},
                      {"Share", {"receipt", "", ""}},
                      {"Lp", {"receipt", "", "C:/spool/lp0.prn"}},
                      {"Cashier", {"RECEIPT", "", ""}}};
  // Cashier has both an address and a device path, and the rows expect the path to win. Office is
  // listed here although its type is A4: its type must decide, not this entry.
  c.SocketPrinters = {{"Bar", {"127.0.0.1", 9100, ""}},
                      {"Kitchen", {"127.0.0.2", 9101, ""}},
                      {"Cashier", {"127.0.0.1", 9100, "/dev/usb/lp1"}},
                      {"Office", {"127.0.0.9", 9100, ""}}};
  c.SMBPrinters = {{"Share", {"127.0.0.1", "POS", "u", "pw"}}};
  // Loop leads to POS and POS to Front, so following more than one step would show up as a call to
  // Front's socket.
  c.PrinterAliases = {{"POS", "Front"}, {"Loop", "POS"}};
  return c;
}

TEST(PrinterStatusCommand, EachNameGoesTheWayItsJobsGo) {
  struct Row {
    const char* name;
    const char* route;
    const char* call;
  };
  const Row rows[] = {
      {"Bar", "socket", "socket 127.0.0.1:9100"},
      {"Front", "socket", "socket 127.0.0.2:9101"},  // the Device is a socket printer
      {"POS", "socket", "socket 127.0.0.2:9101"},    // an alias, one step
      {"Loop", "spooler", "spooler POS"},            // no second step
      {"Cashier", "device", "path /dev/usb/lp1"},
      {"Lp", "path", "path C:/spool/lp0.prn"},
      {"Share", "smb", "smb 127.0.0.1/POS"},
      {"Office", "spooler", "spooler Office"},         // A4 prints through the spooler
      {"Labels", "label", "label QL-820NWB"},          // by model, as labels print
      {"Kitchen", "socket", "socket 127.0.0.2:9101"},  // not active: routed by name
      {"//server/printer", "path", "path //server/printer"},
      {"Elsewhere", "spooler", "spooler Elsewhere"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Recorder for each row, so ElementsAre with one element proves that exactly one probe
    // was asked.
    Recorder rec;
    printers::PrinterStatus st = PrinterStatus(Settings(), row.name, rec.Probes());
    // The name comes back as asked: "POS" stays "POS" although Front's route answers.
    EXPECT_EQ(st.name, row.name);
    EXPECT_EQ(st.route, row.route);
    EXPECT_THAT(rec.calls, ElementsAre(row.call));
  }
}

TEST(PrinterStatusCommand, AnswersTheStatusObject) {
  testsupport::TempDir dir;
  // The lookup reports every environment variable as unset, so the machine's own environment
  // cannot influence the store.
  config::Store store(dir / "conf.json", [](const char*) { return std::string(); });
  // Writes the settings to the file that the command reads on each run below.
  ASSERT_TRUE(store.Change([](config::ConfigData& c) { c = Settings(); }));
  Recorder rec;
  hub::CommandMeta meta = StatusCommand(store, rec.Probes());
  EXPECT_EQ(meta.param_names, (std::vector<std::string>{"name"}));

  hub::Outcome missing = meta.run({}, "");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text(), "missing required parameter: name");

  hub::Outcome spooler = meta.run({{"name", base::json::Value("Office")}}, "");
  ASSERT_FALSE(spooler.error);
  // The encoded keys come out in alphabetical order, not in the order ToJson lists them.
  EXPECT_EQ(base::json::Encode(*spooler.result),
            R"({"accepting":false,"detail":"paused","jobs":2,"name":"Office",)"
            R"("reasons":["paused"],"route":"spooler","state":"stopped"})");
  // The socket probe sets only the state, so detail, accepting and jobs are left out while reasons
  // stays as an empty array.
  hub::Outcome socket = meta.run({{"name", base::json::Value("Bar")}}, "");
  EXPECT_EQ(base::json::Encode(*socket.result),
            R"({"name":"Bar","reasons":[],"route":"socket","state":"ready"})");
  hub::Outcome label = meta.run({{"name", base::json::Value("NoModel")}}, "");
  EXPECT_EQ(base::json::Encode(*label.result),
            R"({"detail":"invalid model format, expected Class|Model","name":"NoModel",)"
            R"("reasons":[],"route":"label","state":"unknown"})");
  // Two calls after four requests: neither the missing name nor the label printer without a model
  // reached a probe. The check stands before the Lp request because rec keeps adding to the same
  // list.
  EXPECT_THAT(rec.calls, ElementsAre("spooler Office", "socket 127.0.0.1:9100"));
  hub::Outcome device = meta.run({{"name", base::json::Value("Lp")}}, "");
  EXPECT_EQ(base::json::Encode(*device.result),
            R"({"detail":"open C:/spool/lp0.prn: No such file or directory","name":"Lp",)"
            R"("reasons":["offline"],"route":"path","state":"offline"})");
}

}  // namespace
}  // namespace commands

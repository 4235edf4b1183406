/*
 * Sends commands through a hub that works on a settings file in a temporary directory, and
 * compares answers, errors and file contents with literal text. Call turns JSON text into a
 * Process call and the outcome into two strings; the queue and lane tests put their questions to
 * the hub directly. The command tables run their rows in order over one store, so an earlier row
 * can prepare a later one. The two tests at the end need no fixture and feed sample text to the
 * name parsers.
 */
#include "commands/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/strings.h"
#include "commands/devices.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace commands {
namespace {
using base::json::Encode;
using base::json::Object;
using base::json::Value;
using testsupport::ReadAll;
using testsupport::WriteAll;

class CommandsTest : public ::testing::Test {
 protected:
  // The recorder goes in first, so that registration already runs under it. The store is passed
  // explicitly because the one-argument RegisterAll would work on the process-wide settings
  // instead of the temporary file.
  void SetUp() override {
    rec = testsupport::LogRecorder::Install();
    RegisterAll(hub, store);
  }
  void TearDown() override { rec->Uninstall(); }

  // The command's answer as the envelope would carry it: output and error.
  std::pair<std::string, std::string> Call(const std::string& cmd,
                                           const std::string& params = "{}") {
    auto p = base::json::Parse(params);
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a pair.
    EXPECT_TRUE(p && p->is_object()) << params;
    // The payload is always empty here; a test that needs one calls Process itself.
    hub::Outcome o = hub.Process(cmd, p->as_object(), "");
    return {o.result ? Encode(*o.result) : "<none>", o.error ? o.error->text() : ""};
  }
  // Reads the disk rather than asking store, so a test sees what was really saved.
  std::string File() { return ReadAll(store.path()); }

  std::shared_ptr<testsupport::LogRecorder> rec;
  // The order of the members counts: store takes its path from dir and its variables from env, so
  // both are declared before it. hub comes last and is destroyed first, while the store its
  // commands use still exists.
  testsupport::TempDir dir;
  std::map<std::string, std::string> env;
  // Looks in env in place of the process environment, at the time of the question, so a test can
  // set a variable halfway through. A name that is not in the map gives an empty string.
  config::Store store{dir / ".zanto_config.json", [this](const char* n) {
                        auto it = env.find(n);
                        return it == env.end() ? std::string() : it->second;
                      }};
  hub::Hub hub{"acme", "h1"};
};

// Takes one settings file through a series of changes. A row's expected file includes all that
// earlier rows left, so adding, removing or moving a row changes what later ones must expect.
TEST_F(CommandsTest, PrinterManagementTable) {
  struct Case {
    const char* cmd;
    // What a row leaves out counts too. In set_printer_type a label printer with a stored model
    // may omit the model or send an empty one, while a new label printer must bring its
    // Class|Model. The type is matched in any letter case but saved as typed.
    const char* params;
    const char* output;
    const char* error;
    // Compared to the byte, so key order counts. Removing the last entry of a group drops the
    // group as well: without Bar the file is {} and has no empty socket_printers object.
    const char* file;  // the whole file afterwards; nullptr: not checked
  };
  // The port may be a number or its text: "9100" is stored as 9100 and 9100.7 is cut to 9100, but
  // " 9100" with a space is refused and null counts as not given. With dev, only dev is stored.
  // Profile widths are kept in dots, 8 to the millimetre at the default 203 dpi: 48 mm becomes
  // 384, and 600 mm becomes 4800, which is over 4096 and reported in dots. Raising dpi to 300
  // keeps the 384 dots, so the listed width drops to 32 mm.
  const Case cases[] = {
      {"list_socket_printers", "{}", "{}", "", nullptr},
      {"add_socket_printer", R"({"ip":"127.0.0.1","port":9100})", "<none>",
       "missing required parameter: name", nullptr},
      {"add_socket_printer", R"({"name":5,"ip":"127.0.0.1","port":9100})", "<none>",
       "invalid parameter name: expected a string", nullptr},
      {"add_socket_printer", R"({"name":"Bar","ip":"127.0.0.1"})", "<none>",
       "missing required ip/port", nullptr},
      {"add_socket_printer", R"({"name":"Bar","ip":"127.0.0.1","port":"abc"})", "<none>",
       R"(invalid port "abc": expected 1 to 65535)", nullptr},
      {"add_socket_printer", R"({"name":"Bar","ip":"127.0.0.1","port":" 9100"})", "<none>",
       R"(invalid port " 9100": expected 1 to 65535)", nullptr},
      {"add_socket_printer", R"({"name":"Bar","ip":"127.0.0.1","port":[9100]})", "<none>",
       "invalid port [9100]: expected 1 to 65535", nullptr},
      {"add_socket_printer", R"({"name":"Bar","ip":"127.0.0.1","port":null})", "<none>",
       "missing required ip/port", nullptr},
      {"add_socket_printer", R"({"name":"Bar","port":9100})", "<none>", "missing required ip/port",
       nullptr},
      {"add_socket_printer", R"({"name":"Bar","ip":"127.0.0.1","port":"9100"})", "true", "",
       R"({"socket_printers":{"Bar":{"ip":"127.0.0.1","port":9100}}})"},
      {"add_socket_printer", R"({"name":"Bar","ip":"127.0.0.1","port":9100.7})", "true", "",
       R"({"socket_printers":{"Bar":{"ip":"127.0.0.1","port":9100}}})"},
      {"add_socket_printer", R"({"name":"Dev","ip":"127.0.0.1","port":9100,"dev":"/dev/usb/lp0"})",
       "true", "",
       R"({"socket_printers":{"Bar":{"ip":"127.0.0.1","port":9100},"Dev":{"dev":"/dev/usb/lp0"}}})"},
      {"list_socket_printers", "{}",
       R"({"Bar":{"ip":"127.0.0.1","port":9100},"Dev":{"dev":"/dev/usb/lp0"}})", "", nullptr},
      {"remove_socket_printer", "{}", "<none>", "missing required parameter: name", nullptr},
      {"remove_socket_printer", R"({"name":"Dev"})", "true", "",
       R"({"socket_printers":{"Bar":{"ip":"127.0.0.1","port":9100}}})"},
      {"remove_socket_printer", R"({"name":"Bar"})", "true", "", "{}"},
      {"add_smb_printer", R"({"name":"S","server":"127.0.0.1"})", "<none>",
       "missing required parameter: name, server, or share", nullptr},
      {"add_smb_printer", R"({"name":"S","server":"127.0.0.1","share":"POS"})", "true", "",
       R"({"smb_printers":{"S":{"server":"127.0.0.1","share":"POS"}}})"},
      {"add_smb_printer",
       R"({"name":"S","server":"127.0.0.1","share":"POS","user":"u","password":"pw"})", "true", "",
       R"({"smb_printers":{"S":{"server":"127.0.0.1","share":"POS","user":"u","password":"pw"}}})"},
      {"list_smb_printers", "{}",
       R"({"S":{"server":"127.0.0.1","share":"POS","user":"u","password":"***"}})", "", nullptr},
      // The listed mask sent back keeps the stored password; the rest changes.
      {"add_smb_printer",
       R"({"name":"S","server":"127.0.0.2","share":"Till","user":"v","password":"***"})", "true",
       "",
       R"({"smb_printers":{"S":{"server":"127.0.0.2","share":"Till","user":"v","password":"pw"}}})"},
      {"add_smb_printer",
       R"({"name":"New","server":"127.0.0.1","share":"POS","user":"u","password":"***"})", "<none>",
       R"(password "***" keeps the stored password, but there is no SMB printer "New" yet: send the real password)",
       R"({"smb_printers":{"S":{"server":"127.0.0.2","share":"Till","user":"v","password":"pw"}}})"},
      {"remove_smb_printer", R"({"name":"S"})", "true", "", "{}"},
      {"add_smb_printer", R"({"name":"S","server":"127.0.0.1","share":"POS","password":"***"})",
       "<none>",
       R"(password "***" keeps the stored password, but there is no SMB printer "S" yet: send the real password)",
       "{}"},
      {"set_printer_type", R"({"name":"L"})", "<none>", "missing required parameter: name or ptype",
       nullptr},
      {"set_printer_type", R"({"name":"L","ptype":"label","model":"QL|QL-800"})", "true", "",
       R"({"active_printers":{"L":{"type":"label","model":"QL|QL-800"}}})"},
      {"set_printer_type", R"({"name":"L","ptype":"Label","model":""})", "true", "",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"}}})"},
      // Refused at the door: a type print cannot use, a label without Class|Model.
      {"set_printer_type", R"({"name":"T","ptype":"thermal"})", "<none>",
       "unsupported printer type: thermal (accepted: a4, label, receipt, in any letter case)",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"}}})"},
      {"set_printer_type", R"({"name":"N","ptype":"label"})", "<none>",
       "missing model for label printer (model: Class|Model, for example Brother|QL-800)",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"}}})"},
      {"set_printer_type", R"({"name":"L","ptype":"label","model":"QL-800"})", "<none>",
       "invalid model format, expected Class|Model (model: Class|Model, for example "
       "Brother|QL-800)",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"}}})"},
      {"set_printer_type", R"({"name":"R","ptype":"RECEIPT"})", "true", "",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"},"R":{"type":"RECEIPT"}}})"},
      {"set_printer_type", R"({"name":"L","ptype":"LABEL"})", "true", "",
       R"({"active_printers":{"L":{"type":"LABEL","model":"QL|QL-800"},"R":{"type":"RECEIPT"}}})"},
      {"set_printer_type", R"({"name":"L","ptype":"Label"})", "true", "", nullptr},
      {"printers", "{}",
       R"({"L":{"type":"Label","model":"QL|QL-800"},"R":{"type":"RECEIPT","profile":{"width_dots":576,"width_mm":72,"dpi":203,"language":"escpos","cut":true,"band_lines":256,"feed_lines":4}}})",
       "", nullptr},
      // Profiles: receipt printers only, widths 1-4096 dots, two languages.
      {"set_printer_profile", R"({"name":"L","width_dots":384})", "<none>",
       R"(printer "L" is not an active receipt printer: profiles are for receipt printers (set_printer_type ptype receipt))",
       nullptr},
      {"set_printer_profile", R"({"name":"Z"})", "<none>",
       R"(printer "Z" is not an active receipt printer: profiles are for receipt printers (set_printer_type ptype receipt))",
       nullptr},
      {"set_printer_profile", R"({"name":"R","width_dots":4097})", "<none>",
       "invalid width: want 1 to 4096, got 4097", nullptr},
      {"set_printer_profile", R"({"name":"R","width_dots":0})", "<none>",
       "invalid width: want 1 to 4096, got 0", nullptr},
      {"set_printer_profile", R"({"name":"R","width_mm":600})", "<none>",
       "invalid width: want 1 to 4096, got 4800", nullptr},
      {"set_printer_profile", R"({"name":"R","width_mm":48,"width_dots":384})", "<none>",
       "invalid width: give width_mm or width_dots, not both", nullptr},
      {"set_printer_profile", R"({"name":"R","language":"epl"})", "<none>",
       "invalid language: want escpos or zpl", nullptr},
      {"set_printer_profile", R"({"name":"R","band_lines":"many"})", "<none>",
       "invalid band_lines: want a whole number",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"},"R":{"type":"RECEIPT"}}})"},
      {"set_printer_profile", R"({"name":"R","width_mm":48,"language":"zpl","cut":false})", "true",
       "",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"},"R":{"type":"RECEIPT","width_dots":384,"dpi":203,"language":"zpl","cut":false,"band_lines":256,"feed_lines":4}}})"},
      // What is not given keeps its value.
      {"set_printer_profile", R"({"name":"R","dpi":300,"band_lines":128})", "true", "", nullptr},
      {"printers", "{}",
       R"({"L":{"type":"Label","model":"QL|QL-800"},"R":{"type":"RECEIPT","profile":{"width_dots":384,"width_mm":32,"dpi":300,"language":"zpl","cut":false,"band_lines":128,"feed_lines":4}}})",
       "", nullptr},
      {"set_printer_alias", R"({"alias":"till"})", "<none>",
       "missing required parameter: alias and printer", nullptr},
      {"set_printer_alias", R"({"alias":"till","printer":"R"})", "true", "", nullptr},
      {"list_printer_aliases", "{}", R"({"till":"R"})", "", nullptr},
      {"remove_printer_alias", "{}", "<none>", "missing required parameter: alias", nullptr},
      {"remove_printer_alias", R"({"alias":"ghost"})", "true", "", nullptr},
      {"remove_printer_alias", R"({"alias":"till"})", "true", "",
       R"({"active_printers":{"L":{"type":"Label","model":"QL|QL-800"},"R":{"type":"RECEIPT","width_dots":384,"dpi":300,"language":"zpl","cut":false,"band_lines":128,"feed_lines":4}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.params);
    auto [out, err] = Call(c.cmd, c.params);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(err, c.error);
    if (c.file) {
      EXPECT_EQ(File(), c.file);
    }
  }
}

// What the settings commands refuse at the door, each error naming the
// value, the file untouched: an alias that names no printer of the
// settings or takes a printer's name (print would find the alias first and
// lose the printer), a printer named like an alias, a port outside 1-65535,
// an ip that is no host name or IP address.
TEST_F(CommandsTest, DoorChecksTable) {
  // One printer of each kind that the alias checks look at: socket, SMB and active, and one alias.
  // ASSERT stops the test if one is missing, since the expected errors below depend on them.
  ASSERT_TRUE(store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(store.AddSMBPrinter("Kitchen", "127.0.0.1", "POS", "", ""));
  ASSERT_TRUE(store.SetPrinterType("Office", "a4", std::nullopt, std::nullopt));
  ASSERT_TRUE(store.SetPrinterAlias("front", "Office"));
  struct Case {
    const char* cmd;
    const char* params;
    const char* error;  // "" when it is taken
  };
  // Letter case counts in names, so office is not Office. Setting an alias again replaces its
  // target: till moves from Bar to Kitchen. Limits are tested on both sides: ports 0 and 65536 are
  // refused, 1 and 65535 taken; an IPv6 address of 8 groups is taken, one of 9 refused, and so is
  // a second "::". Four numbers with dots must form a valid IPv4 address: 300 and the leading zero
  // in 01 fail instead of passing as host names. With dev given, ip and port are not checked.
  const Case cases[] = {
      {"set_printer_alias", R"({"alias":"till","printer":"Nowhere"})",
       R"(unknown printer "Nowhere": an alias names a printer of the settings (active, socket or SMB))"},
      {"set_printer_alias", R"({"alias":"till","printer":"office"})",
       R"(unknown printer "office": an alias names a printer of the settings (active, socket or SMB))"},
      {"set_printer_alias", R"({"alias":"till","printer":"front"})",
       R"(printer "front" is an alias (of "Office"): name the printer itself)"},
      {"set_printer_alias", R"({"alias":"Office","printer":"Bar"})",
       R"(alias "Office" is the name of a printer: choose another alias)"},
      {"set_printer_alias", R"({"alias":"Bar","printer":"Office"})",
       R"(alias "Bar" is the name of a printer: choose another alias)"},
      {"set_printer_alias", R"({"alias":"Kitchen","printer":"Kitchen"})",
       R"(alias "Kitchen" is the name of a printer: choose another alias)"},
      {"set_printer_alias", R"({"alias":"till","printer":"Bar"})", ""},
      {"set_printer_alias", R"({"alias":"till","printer":"Kitchen"})", ""},
      {"set_printer_alias", R"({"alias":"front","printer":"Office"})", ""},
      {"set_printer_type", R"({"name":"front","ptype":"receipt"})",
       R"(printer name "front" is an alias (of "Office"): remove the alias first)"},
      {"add_socket_printer", R"({"name":"P","ip":"127.0.0.1","port":99999})",
       "invalid port 99999: expected 1 to 65535"},
      {"add_socket_printer", R"({"name":"P","ip":"127.0.0.1","port":65536})",
       "invalid port 65536: expected 1 to 65535"},
      {"add_socket_printer", R"({"name":"P","ip":"127.0.0.1","port":0})",
       "invalid port 0: expected 1 to 65535"},
      {"add_socket_printer", R"({"name":"P","ip":"127.0.0.1","port":"-9100"})",
       "invalid port -9100: expected 1 to 65535"},
      {"add_socket_printer", R"({"name":"P","ip":"not an ip","port":9100})",
       R"(invalid ip "not an ip": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"127.0.0.1:9100","port":9100})",
       R"(invalid ip "127.0.0.1:9100": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"[::1]","port":9100})",
       R"(invalid ip "[::1]": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"192.168.1.300","port":9100})",
       R"(invalid ip "192.168.1.300": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"-till.shop","port":9100})",
       R"(invalid ip "-till.shop": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"till..shop","port":9100})",
       R"(invalid ip "till..shop": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"till_1.shop","port":9100})",
       R"(invalid ip "till_1.shop": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"127.0.0.1","port":1})", ""},
      {"add_socket_printer", R"({"name":"P","ip":"::1","port":65535})", ""},
      {"add_socket_printer", R"({"name":"P","ip":"fe80::1:2%eth0","port":9100})", ""},
      {"add_socket_printer", R"({"name":"P","ip":"::ffff:192.0.2.1","port":9100})", ""},
      {"add_socket_printer", R"({"name":"P","ip":"2001:db8:0:0:0:0:0:1","port":9100})", ""},
      {"add_socket_printer", R"({"name":"P","ip":"2001:db8::1::2","port":9100})",
       R"(invalid ip "2001:db8::1::2": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"2001:db8:0:0:0:0:0:0:1","port":9100})",
       R"(invalid ip "2001:db8:0:0:0:0:0:0:1": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"[::1]:9100","port":9100})",
       R"(invalid ip "[::1]:9100": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"192.168.01.1","port":9100})",
       R"(invalid ip "192.168.01.1": expected a host name or an IP address)"},
      {"add_socket_printer", R"({"name":"P","ip":"till-1.shop.example.","port":9100})", ""},
      {"add_socket_printer", R"({"name":"P","ip":"localhost","port":9100})", ""},
      {"add_socket_printer", R"({"name":"P","ip":"not an ip","port":99999,"dev":"/dev/usb/lp0"})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.params);
    // Read again for each row, as taken rows change the file. Comparing it after a refusal also
    // catches a command that saves before it checks.
    const std::string before = File();
    auto [out, err] = Call(c.cmd, c.params);
    EXPECT_EQ(err, c.error);
    if (*c.error) {
      EXPECT_EQ(out, "<none>");
      EXPECT_EQ(File(), before);
    } else {
      EXPECT_EQ(out, "true");
    }
  }
  EXPECT_EQ(Call("list_printer_aliases").first, R"({"front":"Office","till":"Kitchen"})");
  // A label longer than 63 characters, a name longer than 253.
  const std::string label(64, 'a');
  // 64 pieces of 4 characters and "shop" make 260, over the limit of 253, while no label is longer
  // than 4, so only the total length can be the reason. label breaks the other rule alone: 64
  // characters, one too many, in a name of 69.
  std::string name;
  for (int i = 0; i < 64; ++i) name += "abc.";
  for (const std::string& ip : {label + ".shop", name + "shop"}) {
    // The raw literal ends just after the opening quote of the ip value; the plain literal at the
    // end closes that quote and the object. The names hold only letters and dots, so they need no
    // JSON escaping.
    auto [out, err] = Call("add_socket_printer", R"({"name":"P","port":9100,"ip":")" + ip + "\"}");
    EXPECT_EQ(err, "invalid ip \"" + ip + "\": expected a host name or an IP address");
  }
}

// A store that cannot be read is not a refusal: lists answer null, unlike the {} of an empty
// store, and a change carries the result true next to its error. A caller must therefore look at
// the error, not only at the result.
TEST_F(CommandsTest, StoreFailuresAnswerTrueWithTheErrorAndListsNull) {
  // Must come before any command that saves, as the directory can take this path only while no
  // file is there.
  std::filesystem::create_directory(store.path());  // unreadable: a directory
  for (const char* cmd :
       {"list_socket_printers", "list_smb_printers", "list_printer_aliases", "printers"}) {
    EXPECT_EQ(Call(cmd).first, "null") << cmd;
  }
  auto [out, err] = Call("set_printer_alias", R"({"alias":"a","printer":"b"})");
  EXPECT_EQ(out, "true");
  EXPECT_THAT(err, ::testing::HasSubstr(store.path().string()));
}

// The receipt routes of print and escpos use the store the commands were
// registered with, not the process-wide one.
TEST_F(CommandsTest, ReceiptsRouteOverTheRegisteredStore) {
  const auto dev = dir / "lp0";
  // The print row takes two steps: the active printer Till has usb as its device, and the socket
  // printer usb has a dev path, here a plain file whose bytes can be read back. Both names are set
  // up in store alone, so the process-wide settings would not give this route.
  ASSERT_TRUE(store.AddSocketPrinter("usb", "", 0, dev.string()));
  ASSERT_TRUE(store.SetPrinterType("Till", "receipt", std::nullopt, "usb"));
  struct Row {
    const char* cmd;
    const char* params;
    // escpos carries its data as base64 in the content parameter, print in the payload beside the
    // parameters; printed is the decoded text.
    std::string payload;
    std::string printed;
  };
  const Row rows[] = {
      {"escpos", R"({"printer":"usb","content":"QUJD"})", "", "ABC"},
      {"print", R"({"name":"Till"})", "WFla", "XYZ"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cmd);
    auto p = base::json::Parse(row.params);
    hub::Outcome o = hub.Process(row.cmd, p->as_object(), row.payload);
    // The streamed text is evaluated only when the check fails, which is just when error holds a
    // value.
    EXPECT_FALSE(o.error) << o.error->text();
    EXPECT_EQ(o.result, Value("Sent"));
    // The second row expects XYZ alone, so a job must replace what the file held and not add to
    // it.
    EXPECT_EQ(ReadAll(dev), row.printed);
  }
}

// Print jobs queue by the device they go to: names and aliases of one
// device share a queue, other devices have their own.
TEST_F(CommandsTest, PrintJobsQueueByTheirDevice) {
  ASSERT_TRUE(store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(store.AddSocketPrinter("Bar too", "127.0.0.1", 9100, ""));
  ASSERT_TRUE(store.AddSocketPrinter("Kitchen", "127.0.0.1", 9101, ""));
  // With an empty device, Bar and Bar too resolve to the socket printers of their own names, which
  // share one address and port. Kitchen differs only in the port, and that is enough for its own
  // queue.
  ASSERT_TRUE(store.SetPrinterType("Bar", "receipt", std::nullopt, ""));
  ASSERT_TRUE(store.SetPrinterType("Bar too", "receipt", std::nullopt, ""));
  ASSERT_TRUE(store.SetPrinterType("Office", "A4", std::nullopt, "HP"));
  ASSERT_TRUE(store.SetPrinterType("Labels", "label", "Brother|QL-800", ""));
  ASSERT_TRUE(store.SetPrinterAlias("Tresen", "Bar"));
  const struct {
    const char* cmd;
    const char* params;
    // The kind of target and its address: ip and port for a socket, the device for the spooler,
    // the model for a label printer. A printer that is not found gets a key from its own name, and
    // ping, which does not print, an empty one.
    const char* key;
    // The name as the request gave it: Tresen stays Tresen although its key is that of Bar.
    const char* printer;
  } rows[] = {
      {"print", R"({"name":"Bar"})", "socket 127.0.0.1:9100", "Bar"},
      {"print", R"({"name":"Bar too"})", "socket 127.0.0.1:9100", "Bar too"},
      {"print", R"({"name":"Tresen"})", "socket 127.0.0.1:9100", "Tresen"},
      {"escpos", R"({"printer":"Bar"})", "socket 127.0.0.1:9100", "Bar"},
      {"escpos", R"({"printer":"Kitchen"})", "socket 127.0.0.1:9101", "Kitchen"},
      {"print", R"({"name":"Office"})", "spooler HP", "Office"},
      {"print", R"({"name":"Labels"})", "label Brother|QL-800", "Labels"},
      {"print", R"({"name":"Nobody"})", "printer Nobody", "Nobody"},
      {"ping", "{}", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.cmd) + " " + row.params);
    // Only asks for the queue and starts no job, so nothing has to listen at these addresses.
    const hub::JobQueue q = hub.QueueOf(row.cmd, base::json::Parse(row.params)->as_object());
    EXPECT_EQ(q.key, row.key);
    EXPECT_EQ(q.printer, row.printer);
  }
}

// The steps build on each other: the id is read with no source set, then from the file, then from
// the environment, and hub_info must agree with the last. The stats part compares two calls with
// each other, so more commands above it do not upset its counts.
TEST_F(CommandsTest, InformationCommands) {
  // The time is the current one, so only its shape is checked, with Z or an offset such as +02:00
  // at the end.
  EXPECT_TRUE(
      std::regex_match(Call("ping").first,
                       std::regex(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) - pong")")))
      << Call("ping").first;
  EXPECT_EQ(Call("whodis").first, R"("")");
  EXPECT_EQ(Call("printers").first, "{}");
  // Written past store, so whodis finds the id only if the settings are read from the file again.
  WriteAll(store.path(), R"({"hub_id":"from-file"})");
  EXPECT_EQ(Call("whodis").first, R"("from-file")");
  // The file still holds its own id, so this shows that the environment takes precedence.
  env["HUB_ID"] = "from-env";
  EXPECT_EQ(Call("whodis").first, R"("from-env")");

  // hub_info: the build, the identity as whodis reads it, the journal.
  auto info = base::json::Parse(Call("hub_info").first);
  ASSERT_TRUE(info && info->is_object());
  const Object& i = info->as_object();
  // Not h1, the id the hub was built with: the answer comes from the settings.
  EXPECT_EQ(Encode(i.at("hub_id")), R"("from-env")");
  EXPECT_EQ(Encode(i.at("company_slug")), R"("")");
  // Spelled out, not as regular expressions: GoogleTest's own on Windows
  // has no bracket expressions.
  const auto digits = [](std::string_view t) {
    // The check for empty text matters: find_first_not_of gives npos for it too, and a version
    // such as 1..2 would pass.
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string version = i.at("version").as_string();
  const auto dot1 = version.find('.'), dot2 = version.rfind('.');
  EXPECT_TRUE(dot1 != std::string::npos && dot2 > dot1 && digits(version.substr(0, dot1)) &&
              digits(version.substr(dot1 + 1, dot2 - dot1 - 1)) && digits(version.substr(dot2 + 1)))
      << version;
  EXPECT_TRUE(digits(Encode(i.at("uptime_seconds"))));
  EXPECT_TRUE(i.at("broker").is_null());  // no fleet connection in this test
  EXPECT_EQ(Encode(i.at("journal").as_object().at("jobs")), "0");
  EXPECT_EQ(Encode(i.at("journal").as_object().at("writable")), "true");

  // A command gets its entry with its first counted call and is not listed with a zero before, so
  // the first answer has no entry for stats.
  auto first = Call("stats").first;
  auto second = Call("stats").first;
  // A stats call is counted after it answers.
  EXPECT_THAT(first, ::testing::Not(::testing::HasSubstr(R"("stats":)")));
  EXPECT_THAT(second, ::testing::HasSubstr(R"("stats":1)"));
  // Takes the number after the first colon; stoi stops at the first character that is no digit.
  // This is the total only because the answer begins with it, which the StartsWith check below
  // holds fast.
  auto total = [](const std::string& s) { return std::stoi(s.substr(s.find(':') + 1)); };
  // The one call counted between the two answers is the first stats call itself.
  EXPECT_EQ(total(second), total(first) + 1);
  EXPECT_THAT(second, ::testing::StartsWith(R"({"total":)"));
}

TEST_F(CommandsTest, ListCommandsShowsTheWholeTable) {
  auto listed = base::json::Parse(Call("list_commands").first);
  ASSERT_TRUE(listed);
  const Object& o = listed->as_object();
  // The 15 commands without parameters and the 19 with them are checked by name below; the count
  // catches a command added without an entry here.
  EXPECT_EQ(o.size(), 34u);
  for (const char* none :
       {"ping", "whodis", "hub_info", "stats", "list_commands", "ip_info", "ip_stats", "devices",
        "devices_info", "scanners", "printers", "list_socket_printers", "list_smb_printers",
        "list_printer_aliases", "list_fonts"}) {
    // Checked before at, which needs the key to exist. A command without parameters is listed as
    // null, not as an empty array.
    ASSERT_TRUE(o.count(none)) << none;
    EXPECT_TRUE(o.at(none).is_null()) << none;
  }
  // Compared as encoded text, so the order of the parameters is checked along with their names.
  auto params = [&](const char* name) { return Encode(o.at(name)); };
  EXPECT_EQ(params("add_socket_printer"), R"(["name","ip","port","dev"])");
  EXPECT_EQ(params("remove_socket_printer"), R"(["name"])");
  EXPECT_EQ(params("add_smb_printer"), R"(["name","server","share","user","password"])");
  EXPECT_EQ(params("remove_smb_printer"), R"(["name"])");
  EXPECT_EQ(params("set_printer_type"), R"(["name","ptype","model","device"])");
  EXPECT_EQ(params("set_printer_alias"), R"(["alias","printer"])");
  EXPECT_EQ(params("remove_printer_alias"), R"(["alias"])");
  EXPECT_EQ(params("print"),
            R"(["name","payload","text","align","font","wait","job_key","format","size",)"
            R"("dither","upscale","copies","sides","pages","media","orientation","fit","color",)"
            R"("tray"])");
  EXPECT_EQ(params("printer_capabilities"), R"(["name"])");
  EXPECT_EQ(params("set_printer_profile"),
            R"(["name","width_mm","width_dots","dpi","language","cut","band_lines","feed_lines"])");
  EXPECT_EQ(params("printer_status"), R"(["name"])");
  EXPECT_EQ(params("install_font"), R"(["name","payload"])");
  EXPECT_EQ(params("remove_font"), R"(["name"])");
  EXPECT_EQ(params("escpos"), R"(["printer","content","wait","job_key"])");
  EXPECT_EQ(params("scan"), R"(["device","fmt"])");
  EXPECT_EQ(params("job_status"), R"(["id","job_key"])");
  EXPECT_EQ(params("list_jobs"), R"(["printer","state","since","limit"])");
  EXPECT_EQ(params("cancel_job"), R"(["id"])");
  EXPECT_EQ(params("reprint"), R"(["id","job_key","wait"])");
}

// Where the server runs each command: on its loop what reads only the
// hub's memory, on the quick pool what reads or changes only the settings,
// on the main pool the rest, names it does not know included.
TEST_F(CommandsTest, EachCommandRunsInItsLane) {
  const std::set<std::string> loop = {"ping", "stats", "list_commands"};
  const std::set<std::string> quick = {"whodis",
                                       "hub_info",
                                       "list_socket_printers",
                                       "add_socket_printer",
                                       "remove_socket_printer",
                                       "list_smb_printers",
                                       "add_smb_printer",
                                       "remove_smb_printer",
                                       "set_printer_type",
                                       "set_printer_profile",
                                       "list_printer_aliases",
                                       "set_printer_alias",
                                       "remove_printer_alias",
                                       "job_status",
                                       "list_jobs"};
  // The names come from the hub itself, so a new command is tested at once: it is expected on the
  // main pool until its name is added to one of the sets.
  for (const auto& [name, params] : hub.ListCommands()) {
    SCOPED_TRACE(name);
    const hub::Lane want = loop.contains(name)    ? hub::Lane::kLoop
                           : quick.contains(name) ? hub::Lane::kQuick
                                                  : hub::Lane::kMain;
    EXPECT_EQ(hub.LaneOf(name), want);
  }
  EXPECT_EQ(hub.LaneOf("nope"), hub::Lane::kMain);
}

// The header is dropped by its text and not by its position, so a printer really called Name is
// left out too, while Name2 stays because the whole piece is compared. Only the ends are trimmed:
// the space in Office Laser remains.
TEST(DevicesTest, NamesAreCleaned) {
  struct {
    const char* name;
    std::string output;
    // For no names the parsers give nullopt and not an empty vector; the two differ on the wire,
    // and EXPECT_EQ tells them apart.
    NameList want;
  } cases[] = {
      {"header, names, blank lines", "Name  \r\r\nOffice Laser  \r\r\n\tBar  \r\r\n\r\r\n\r\n",
       std::vector<std::string>{"Office Laser", "Bar"}},
      {"only the header", "Name\r\n\r\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"a printer named Name", "Name\nName\nName2\n", std::vector<std::string>{"Name2"}},
      {"no trailing line feed", "Name\nA", std::vector<std::string>{"A"}},
  };
  // The pieces are views into c.output, which stays alive in cases; the names returned are copies.
  for (const auto& c : cases) EXPECT_EQ(CleanNames(base::SplitLines(c.output)), c.want) << c.name;
}

// A name ends at "' is " and not at the first quote: cutting net:host:it's at the quote would give
// net:host:it. Lines that do not begin with the device marker, such as the message for no
// scanners, are passed over.
TEST(DevicesTest, ScanimageListParsing) {
  struct {
    const char* name;
    std::string output;
    NameList want;
  } cases[] = {
      {"two test devices",
       "device `test:0' is a Noname frontend-tester virtual device\n"
       "device `test:1' is a Noname frontend-tester virtual device\n",
       std::vector<std::string>{"test:0", "test:1"}},
      {"a name with a quote", "device `net:host:it's' is a X\n",
       std::vector<std::string>{"net:host:it's"}},
      {"none found", "\nNo scanners were identified. If you were expecting something different,\n",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseScanimageList(c.output), c.want) << c.name;
}

}  // namespace
}  // namespace commands

/*
 * Checks a JSON configuration and the store that keeps it on disk: the text it accepts and writes,
 * and how reads and changes behave when the file is missing, broken, oversized or altered by
 * someone else. The decoding and encoding tests work on plain strings. The store tests put text on
 * a real file in a temporary directory, act through the store, then compare getters, the exact
 * bytes of the file and the names left beside it. Interference is staged through hooks: one runs
 * when a change pauses, another just before a change flushes its copy. Environment and clock are
 * injected, so the process's own variables are not consulted and pauses take no real time.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/files.h"
#include "base/log.h"
#include "support/eventually.h"
#include "support/latch.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace config {
namespace {
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

// A store on a private file with a fake environment and a clock of its own,
// which a change's pause moves on at once (after on_pause, if set, has run:
// what another program does meanwhile). Only changes use the clock.
struct Fixture {
  // Declared ahead of the store because members are initialised in this order and the store's path
  // is built from it. Destruction runs the other way, so the store is gone before its directory
  // is.
  TempDir dir;
  std::map<std::string, std::string> env;
  // Starts at the real time because the files get their modification times from the system. A test
  // that wants a file to look old moves this clock forward instead of dating the file back.
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
  int pauses = 0;
  std::function<void()> on_pause;
  // The callbacks capture this, so a Fixture must stay where it was built and not be copied or
  // moved. They look at env and clock when called, which lets a test alter either one after the
  // store exists.
  Store store{dir / ".zanto_config.json",
              [this](const char* n) {
                // A lookup with find leaves the map as it is. An unset variable gives the empty
                // string, so to the store it is the same as one set to nothing.
                auto it = env.find(n);
                return it == env.end() ? std::string() : it->second;
              },
              Patience{.now = [this] { return clock; },
                       .pause =
                           [this](std::chrono::milliseconds d) {
                             // Counted before on_pause runs, so the callback sees 1 during the
                             // first pause. The test of in-place rewriting relies on that to act
                             // once.
                             ++pauses;
                             if (on_pause) on_pause();
                             clock += d;
                           }}};
  // Goes past the store straight to its file, playing the part of an editor or another program.
  void Write(const std::string& s) { WriteAll(store.path(), s); }
  std::string File() const { return ReadAll(store.path()); }
  // The names in the directory other than the file's own.
  std::vector<std::string> Others() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path())) {
      if (e.path() != store.path()) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST(ConfigDecodeTest, Table) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    // Compared only when ok is true; the failing cases leave it empty. The positional values are
    // slug, hub ID, token, active printers, socket printers, SMB printers and aliases, in that
    // order.
    ConfigData want;
  };
  ConfigData full;
  full.CompanySlug = "acme";
  full.HubID = "h1";
  full.HubToken = "t";
  // Positional values: ip, port, dev. The active printer on the next line is type, model, device,
  // so its empty middle value is a model absent from the JSON.
  full.SocketPrinters["Bar"] = {"10.0.0.5", 9100, ""};
  full.ActivePrinters["Bar"] = {"receipt", "", "Bar"};
  full.SMBPrinters["S"] = {"srv", "POS", "", ""};
  full.PrinterAliases["till"] = "Bar";
  // The port cases show that a port must be written as a plain integer: 9100.0 and 1e3 are whole
  // numbers yet are refused, and 9223372036854775808 is one more than a signed 64-bit integer can
  // hold. Repeated keys follow the order of writing, not of sorting: b is given 1 and later 4, and
  // ends as 4. A map named twice is merged, so a keeps 1 from the first while b takes 3 from the
  // second.
  const Case cases[] = {
      {"empty object", "{}", true, {}},
      {"top-level null", "null", true, {}},
      {"whitespace around", " \n{} \n", true, {}},
      {"every map",
       R"({"company_slug":"acme","hub_id":"h1","hub_token":"t",)"
       R"("active_printers":{"Bar":{"type":"receipt","device":"Bar"}},)"
       R"("socket_printers":{"Bar":{"ip":"10.0.0.5","port":9100}},)"
       R"("smb_printers":{"S":{"server":"srv","share":"POS"}},"printer_aliases":{"till":"Bar"}})",
       true, full},
      {"keys in capitals", R"({"HUB_ID":"h1","Company_Slug":"acme","HUB_TOKEN":"t"})", true,
       ConfigData{"acme", "h1", "t", {}, {}, {}, {}}},
      {"unknown keys ignored", R"({"hub_id":"h1","other":[1,{"x":null}]})", true,
       ConfigData{"", "h1", "", {}, {}, {}, {}}},
      {"nulls leave fields empty", R"({"hub_id":null,"socket_printers":null})", true, {}},
      {"string port", R"({"socket_printers":{"a":{"port":"9100"}}})", false, {}},
      {"fraction port", R"({"socket_printers":{"a":{"port":9100.0}}})", false, {}},
      {"exponent port", R"({"socket_printers":{"a":{"port":1e3}}})", false, {}},
      {"port beyond 64 bits",
       R"({"socket_printers":{"a":{"port":9223372036854775808}}})",
       false,
       {}},
      {"number slug", R"({"company_slug":5})", false, {}},
      {"array at top", "[]", false, {}},
      {"syntax error", R"({"hub_id":"h1",)", false, {}},
      {"alias to a number", R"({"printer_aliases":{"a":1}})", false, {}},
      {"empty text", "", false, {}},
      {"a key repeated in another case: the last one written",
       R"({"HUB_ID":"first","hub_id":"second","Hub_Id":"third"})", true,
       ConfigData{"", "third", "", {}, {}, {}, {}}},
      {"a map named twice gathers both",
       R"({"printer_aliases":{"a":"1","b":"2"},"PRINTER_ALIASES":{"b":"3"}})", true,
       ConfigData{"", "", "", {}, {}, {}, {{"a", "1"}, {"b", "3"}}}},
      {"entries out of order, one repeated: the last one written",
       R"({"printer_aliases":{"b":"1","a":"2","c":"3","b":"4"},)"
       R"("socket_printers":{"z":{"ip":"1"},"y":{"ip":"2"},"z":{"ip":"3"}}})",
       true,
       ConfigData{"",
                  "",
                  "",
                  {},
                  {{"y", {"2", 0, ""}}, {"z", {"3", 0, ""}}},
                  {},
                  {{"a", "2"}, {"b", "4"}, {"c", "3"}}}},
      {"a null entry is an empty record", R"({"smb_printers":{"S":null}})", true,
       ConfigData{"", "", "", {}, {}, {{"S", {}}}, {}}},
      {"unknown record keys skipped whole",
       R"({"socket_printers":{"a":{"x":{"port":"no"},"ip":"h","y":[[{}]]}}})", true,
       ConfigData{"", "", "", {}, {{"a", {"h", 0, ""}}}, {}, {}}},
      {"record where a string belongs", R"({"printer_aliases":{"a":{}}})", false, {}},
      {"a byte-order mark first, as editors on Windows write it", "\xEF\xBB\xBF{\"hub_id\":\"h1\"}",
       true, ConfigData{"", "h1", "", {}, {}, {}, {}}},
      {"string where a record belongs", R"({"active_printers":{"a":"x"}})", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.text);
    // Has to be fatal, since the value is dereferenced below and an error has none to give. The
    // message asks for the error only when there is no value.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().text());
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ConfigDecodeTest, ErrorsNameThePlaceButNoneOfTheText) {
  struct Case {
    const char* name;
    // A std::string, because one case holds a NUL byte and a plain C string would end there. That
    // case passes its length explicitly for the same reason.
    std::string text;
    const char* want;  // the error's text
  };
  // Columns start at 1, count bytes and point to where the parser noticed the fault. In the first
  // case the second line has 31 characters, so the missing quote is reported at 32, just past the
  // end. For a misplaced token it is the token's last character: the string that stands where a
  // colon belongs covers columns 14 to 21 and is reported at 21. A byte-order mark adds 3, which
  // puts the stray 1 at 17 instead of 14. The NUL case gives a byte offset counted from 0.
  const Case cases[] = {
      {"token without its closing quote", "{\"hub_id\":\"h\",\n \"hub_token\":\"s3cr3t-TOKEN-0123",
       "invalid configuration: syntax error at line 2, column 32: "
       "invalid string: missing closing quote"},
      {"control character inside a password",
       R"({"smb_printers":{"S":{"password":"pa55-)"
       "\x01"
       R"(word"}}})",
       "invalid configuration: syntax error at line 1, column 40: "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {"bad literal after the password", R"({"hub_token":"s3cr3t",tru3})",
       "invalid configuration: syntax error at line 1, column 26: "
       "invalid literal; expected string literal"},
      {"number too large", R"({"hub_token":"s3cr3t","x":1e99999})",
       "invalid configuration: syntax error at line 1, column 33: number out of range"},
      {"a token where the colon belongs", R"({"hub_token" "s3cr3t"})",
       "invalid configuration: syntax error at line 1, column 21: "
       "unexpected string literal; expected ':'"},
      {"a comma before the close", R"({"hub_token":"s3cr3t",})",
       "invalid configuration: syntax error at line 1, column 23: "
       "unexpected '}'; expected string literal"},
      {"a missing comma on the next line", "{\"hub_token\":\"s3cr3t\"\n,\"x\":[1 2]}",
       "invalid configuration: syntax error at line 2, column 9: "
       "unexpected number literal; expected ']'"},
      {"a high surrogate alone", R"({"hub_token":"s3cr3t\ud83dx"})",
       "invalid configuration: syntax error at line 1, column 27: "
       "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"a byte that is not UTF-8", "{\"hub_token\":\"s3cr3t\xe9\"}",
       "invalid configuration: syntax error at line 1, column 22: "
       "invalid string: ill-formed UTF-8 byte"},
      {"a minus without digits", R"({"socket_printers":{"a":{"port":-}}})",
       "invalid configuration: syntax error at line 1, column 34: "
       "invalid number; expected digit after '-'"},
      {"columns count the byte-order mark", "\xEF\xBB\xBF{\"hub_token\" 1}",
       "invalid configuration: syntax error at line 1, column 17: "
       "unexpected number literal; expected ':'"},
      {"a NUL byte", std::string("{\"hub_token\":\"s3cr3t\0\"}", 24),
       "invalid configuration: nul byte at offset 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.text);
    ASSERT_FALSE(got.has_value());
    // Compares the whole message, so a fragment of the input quoted anywhere in it fails the test.
    // Parser messages often quote what they last read, which here would be a password or token.
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ConfigEncodeTest, WrittenForm) {
  ConfigData c;
  c.HubToken = "a<b>&c";
  c.CompanySlug = "acme";
  c.SocketPrinters["z"] = {"", 0, "/dev/usb/lp0"};
  c.SocketPrinters["a"] = {"127.0.0.1", 9100, ""};
  c.SMBPrinters["s"] = {"", "", "u", "p"};
  EXPECT_EQ(Encode(c),
            R"({"company_slug":"acme","hub_token":"a\u003cb\u003e\u0026c",)"
            R"("socket_printers":{"a":{"ip":"127.0.0.1","port":9100},"z":{"dev":"/dev/usb/lp0"}},)"
            R"("smb_printers":{"s":{"server":"","share":"","user":"u","password":"p"}}})");
  EXPECT_EQ(Encode(ConfigData{}), "{}");
  // The escapes and omitted fields must lose nothing: decoding the written form has to give back
  // an equal value.
  auto back = Decode(Encode(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(ConfigStoreTest, CredentialsFromFileAndEnvironment) {
  Fixture f;
  EXPECT_EQ(f.store.GetCompanySlug(), "");
  EXPECT_EQ(f.store.GetHubID(), "");
  EXPECT_EQ(f.store.GetHubToken(), "");
  // Reading creates no file; the first change does.
  EXPECT_FALSE(fs::exists(f.store.path()));

  ASSERT_TRUE(f.store.SetCredentials("acme", "h1", "tok"));
  EXPECT_EQ(f.File(), R"({"company_slug":"acme","hub_id":"h1","hub_token":"tok"})");

  f.env["HUB_TOKEN"] = "from-env";
  EXPECT_EQ(f.store.GetHubToken(), "from-env");
  f.env["HUB_TOKEN"] = "";
  EXPECT_EQ(f.store.GetHubToken(), "tok");
  f.env["COMPANY_SLUG"] = "envco";
  f.env["HUB_ID"] = "";  // set but empty: the file's value counts
  // Lists the variables that really override something. HUB_TOKEN and HUB_ID are both set but
  // empty at this point, so neither is named.
  EXPECT_EQ(f.store.CredentialsFromEnvironment(), std::vector<std::string>{"COMPANY_SLUG"});
  Credentials c = f.store.GetCredentials();
  EXPECT_EQ(c.CompanySlug, "envco");
  EXPECT_EQ(c.HubID, "h1");
  EXPECT_EQ(c.HubToken, "tok");
  // Setting always writes the file, while the environment still wins.
  ASSERT_TRUE(f.store.SetCredentials("x", "y", "z"));
  EXPECT_EQ(f.store.GetCompanySlug(), "envco");
  EXPECT_EQ(f.store.GetHubID(), "y");
}

TEST(ConfigStoreTest, BrokerSettingsFromFileAndEnvironment) {
  Fixture f;
  EXPECT_EQ(f.store.GetBrokerSettings(), BrokerSettings{});
  f.Write(R"({"hub_id":"h1","BROKER_URL":"mqtts://b:8883","broker_user":"acme/h1",)"
          R"("broker_password":"pw","broker_ca":"/ca.pem","broker_cert":"/c.pem",)"
          R"("broker_key":"/k.pem","broker_insecure":true,"broker_session_expiry":600})");
  // Positional values: URL, user, password, CA, certificate, key, insecure, session expiry. The
  // URL is found although the file spells its key in capitals.
  BrokerSettings want{"mqtts://b:8883", "acme/h1", "pw", "/ca.pem", "/c.pem", "/k.pem", true, 600};
  EXPECT_EQ(f.store.GetBrokerSettings(), want);

  // Each variable overrides its key alone; an empty one does not.
  f.env = {{"HUB_BROKER_URL", "mqtt://127.0.0.1"},
           {"HUB_BROKER_PASSWORD", "envpw"},
           {"HUB_BROKER_KEY", ""},
           {"HUB_BROKER_INSECURE", "0"},
           {"HUB_BROKER_SESSION_EXPIRY", "60"},
           {"HUB_BROKER_WILL_DELAY", "0"},
           {"HUB_BROKER_HEARTBEAT", "soon"}};  // not a number: the file's (none)
  // A zero from the environment is a value like any other, unlike an empty string. The empty
  // HUB_BROKER_KEY therefore leaves /k.pem in place, while this delay becomes 0.
  want.WillDelay = 0;
  want.URL = "mqtt://127.0.0.1";
  want.Password = "envpw";
  want.Insecure = false;
  want.SessionExpiry = 60;
  EXPECT_EQ(f.store.GetBrokerSettings(), want);

  // An empty password keeps the stored one; the other keys stay.
  f.env.clear();
  // The change decodes the file and writes it anew, so BROKER_URL comes back in lower case with
  // its new value and no second spelling remains. Passing nullopt is what keeps the password "pw".
  ASSERT_TRUE(f.store.SetBrokerSettings("mqtts://c", "u2", std::nullopt));
  EXPECT_EQ(f.File(),
            R"({"hub_id":"h1","broker_url":"mqtts://c","broker_user":"u2",)"
            R"("broker_password":"pw","broker_ca":"/ca.pem","broker_cert":"/c.pem",)"
            R"("broker_key":"/k.pem","broker_insecure":true,"broker_session_expiry":600})");
  // A present but empty string clears the password, where nullopt above kept it. Callers must not
  // swap one for the other.
  ASSERT_TRUE(f.store.SetBrokerSettings("", "", std::string()));
  EXPECT_EQ(f.store.GetBrokerSettings().Password, "");

  // A wrongly typed value makes the whole file unreadable, as any other.
  f.Write(R"({"hub_id":"h1","broker_insecure":"yes"})");
  EXPECT_EQ(f.store.GetHubID(), "");
}

TEST(ConfigStoreTest, SetCredentialsKeepsPrinterSettings) {
  Fixture f;
  f.Write(R"({"hub_id":"old","socket_printers":{"Bar":{"ip":"127.0.0.1","port":9100}},)"
          R"("printer_aliases":{"till":"Bar"}})");
  // SetCredentials replaces its three values in what the file holds and carries the rest over.
  // Building the file from the credentials alone would drop the printers and aliases.
  ASSERT_TRUE(f.store.SetCredentials("acme", "h1", "tok"));
  EXPECT_EQ(f.File(), R"({"company_slug":"acme","hub_id":"h1","hub_token":"tok",)"
                      R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":9100}},)"
                      R"("printer_aliases":{"till":"Bar"}})");
}

TEST(ConfigStoreTest, UnparsableFileReadsEmptyAndIsSetAsideByAChange) {
  // Three ways to be unparsable: valid JSON with a wrongly typed port, JSON cut short, and bytes
  // that are not UTF-8. The first two contain a readable token, yet nothing is salvaged from them.
  for (const char* bad : {R"({"hub_token":"tok","socket_printers":{"a":{"port":"x"}}})",
                          R"({"hub_token":"tok",)", "\xff\xfe"}) {
    SCOPED_TRACE(bad);
    Fixture f;
    f.Write(bad);
    EXPECT_EQ(f.store.GetHubToken(), "");
    // The map getters succeed with an empty map here. They fail only when the file cannot be read
    // at all, which the directory test below covers.
    ASSERT_TRUE(f.store.GetSocketPrinters());
    EXPECT_TRUE(f.store.GetSocketPrinters()->empty());

    ASSERT_TRUE(f.store.SetPrinterAlias("a", "b"));
    EXPECT_EQ(f.File(), R"({"printer_aliases":{"a":"b"}})");
    int aside = 0;
    for (auto& e : fs::directory_iterator(f.dir.path())) {
      if (e.path().filename().string().starts_with(".zanto_config.json.unreadable-")) {
        ++aside;
        // The file set aside holds the original bytes, so a person can still mend it, while the
        // new file has nothing but the change just made.
        EXPECT_EQ(ReadAll(e.path()), bad);
      }
    }
    EXPECT_EQ(aside, 1);
  }
}

TEST(ConfigStoreTest, UnreadableFileFailsGettersAndChanges) {
  Fixture f;
  // Opening this path as a file fails on any system and for any user, whereas removed permissions
  // would not stop a privileged one.
  fs::create_directory(f.store.path());  // a directory where the file should be
  f.env["HUB_ID"] = "env-id";
  EXPECT_EQ(f.store.GetHubToken(), "");
  EXPECT_EQ(f.store.GetHubID(), "env-id");
  // The map getters can report failure and do. The string getters have no way to, so they fall
  // back to the environment or to an empty string, and an alias resolves to the name asked for.
  EXPECT_FALSE(f.store.GetActivePrinters());
  EXPECT_FALSE(f.store.GetPrinterAliases());
  EXPECT_EQ(f.store.ResolvePrinterAlias("x"), "x");
  EXPECT_FALSE(f.store.SetCredentials("a", "b", "c"));
  EXPECT_FALSE(f.store.AddSocketPrinter("p", "127.0.0.1", 9100, ""));
  // What cannot be read is not set aside either: the failed changes leave the path as they found
  // it.
  EXPECT_TRUE(fs::is_directory(f.store.path()));
}

TEST(ConfigStoreTest, SecretsOfABrokenFileReachNeitherLogNorAnswer) {
  auto rec = testsupport::LogRecorder::Install();
  Fixture f;
  f.Write(R"({"smb_printers":{"S":{"server":"h","share":"s","password":"pa55w0rd-SMB"}},)"
          R"("hub_token":"s3cr3t-TOKEN-0123)");
  EXPECT_EQ(f.store.GetHubToken(), "");
  ASSERT_TRUE(f.store.SetPrinterAlias("a", "b"));
  auto lines = rec->Lines();
  rec->Uninstall();
  // One line comes from the read that fails to parse and one from the change that sets the file
  // aside. Both carry the parser's position, so both could leak text.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Configuration file does not parse"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Configuration file set aside"), std::string::npos) << lines[1];
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("line 1, column "), std::string::npos) << line;
    // Fragments are searched for as well as a longer piece, so that a line quoting only part of a
    // secret is caught too.
    for (const char* secret : {"s3cr3t", "TOKEN", "pa55w0rd", "SMB\""}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// A file that does not parse reads as empty (every printer list empty):
// the first read of each new state of the file says so, once.
TEST(ConfigStoreTest, AFileThatDoesNotParseIsLoggedOnceAtItsFirstRead) {
  auto rec = testsupport::LogRecorder::Install();
  Fixture f;
  const auto parse_errors = [&] {
    int n = 0;
    for (const std::string& l : rec->Lines())
      n += l.starts_with("ERROR Configuration file does not parse path=") ? 1 : 0;
    return n;
  };
  f.Write(R"({"active_printers":{"Bar":)");
  EXPECT_EQ(f.store.GetActivePrinters(), ActivePrinterMap{});
  EXPECT_EQ(parse_errors(), 1);
  // The text has 26 characters and the fault is its sudden end, hence column 27.
  EXPECT_NE(rec->Lines().at(0).find("line 1, column 27: "), std::string::npos)
      << rec->Lines().at(0);
  EXPECT_EQ(f.store.GetPrinterAliases(), AliasMap{});  // the same file: no second line
  EXPECT_EQ(f.store.GetHubToken(), "");
  EXPECT_EQ(parse_errors(), 1);

  // The counts are running totals that include the error logged above: the first step brings 1 to
  // 2, and the good and blank files add nothing. The last step repeats the text of the first and
  // is logged again, so what counts is the change of state, not whether the fault was seen before.
  const struct {
    const char* text;
    int logged;  // parse errors logged in all once it is read
  } steps[] = {
      {R"({"active_printers":[]})", 2},  // another fault
      {R"({"active_printers":{}})", 2},  // mended
      {"  \n", 2},                       // blank reads as empty, as a change takes it
      {R"({"active_printers":[]})", 3},  // broken again after a good file
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    f.Write(step.text);
    EXPECT_EQ(f.store.GetActivePrinters(), ActivePrinterMap{});
    // A second read of the same state, which must not add to the count.
    EXPECT_EQ(f.store.GetActivePrinters(), ActivePrinterMap{});
    EXPECT_EQ(parse_errors(), step.logged);
  }
  rec->Uninstall();
}

TEST(ConfigStoreTest, AChangedFileCountsAtTheNextRead) {
  // Each step changes the file under the store's feet, keeping its size,
  // within the same second.
  Fixture f;
  const fs::path other = f.dir / "other.json";
  f.Write(R"({"hub_token":"AAAA"})");
  EXPECT_EQ(f.store.GetHubToken(), "AAAA");
  f.Write(R"({"hub_token":"BBBB"})");  // rewritten in place
  EXPECT_EQ(f.store.GetHubToken(), "BBBB");
  WriteAll(other, R"({"hub_token":"CCCC"})");
  // The name now leads to a different file of the same size, so watching the old file alone would
  // miss it.
  fs::rename(other, f.store.path());  // replaced by another file
  EXPECT_EQ(f.store.GetHubToken(), "CCCC");
  // Empty credentials are not written, so the store's own change also produces a 20-byte file. The
  // edit after it then cannot be told apart by size.
  ASSERT_TRUE(f.store.SetCredentials("", "", "DDDD"));
  EXPECT_EQ(f.store.GetHubToken(), "DDDD");
  f.Write(R"({"hub_token":"EEEE"})");
  EXPECT_EQ(f.store.GetHubToken(), "EEEE");
}

// The revision moves with what the file holds, whoever changed it, and
// stays put while nothing changed (a watcher then reads nothing).
TEST(ConfigStoreTest, TheRevisionMovesWithTheFilesContentOnly) {
  Fixture f;
  // Shares nothing with the fixture's store but the path, as a separate process would. What one of
  // them writes can reach the other only through the file.
  Store other(f.store.path(), [](const char*) { return std::string(); });
  std::uint64_t seen = f.store.Revision();
  // Compares with the revision of the previous call and remembers the new one, so calling it uses
  // up the change. That is why a second call straight after a change expects false.
  const auto moved = [&] {
    const std::uint64_t now = f.store.Revision();
    return std::exchange(seen, now) != now;
  };
  EXPECT_FALSE(moved());
  ASSERT_TRUE(f.store.SetPrinterAlias("POS", "Bar"));  // this store
  EXPECT_TRUE(moved());
  EXPECT_FALSE(moved());                                 // read back, the same text
  ASSERT_TRUE(other.SetPrinterAlias("POS", "Kitchen"));  // another store (process)
  EXPECT_TRUE(moved());
  f.Write(f.File());  // rewritten with the same text
  EXPECT_FALSE(moved());
  f.Write(R"({"printer_aliases":{"POS":"Till"}})");  // a person's edit
  EXPECT_TRUE(moved());
  // Losing the file counts as a change of content, and its continued absence does not.
  fs::remove(f.store.path());
  EXPECT_TRUE(moved());
  EXPECT_FALSE(moved());
}

#ifndef _WIN32
TEST(ConfigStoreTest, AFileDatedBackCountsAtTheNextRead) {
  // The file under the store's feet dated back, as copies that keep their
  // times are, and rewritten with the same size and the same date.
  Fixture f;
  f.Write(R"({"hub_token":"EEEE"})");
  EXPECT_EQ(f.store.GetHubToken(), "EEEE");
  const time_t back = ::time(nullptr) - 3600;
  const auto hour_ago = [&] {
    // Sets access and modification time to the same past second. The file's status-change time
    // cannot be set this way, so it still moves when size and modification time match the earlier
    // state exactly.
    struct timespec times[2] = {{back, 0}, {back, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.store.path().c_str(), times, 0), 0);
  };
  hour_ago();
  // Makes the store take note of the dated-back state before the rewrite. Without this read, the
  // later one would differ from the remembered state by its date and prove nothing.
  EXPECT_EQ(f.store.GetHubToken(), "EEEE");
  f.Write(R"({"hub_token":"FFFF"})");
  hour_ago();
  EXPECT_EQ(f.store.GetHubToken(), "FFFF");
}
#endif

TEST(ConfigStoreTest, OversizedFileIsRefusedNotRead) {
  Fixture f;
  f.Write(R"({"hub_token":"tok"})");
  // Growing the file pads it with zero bytes to 16777217, one over the limit. Its beginning still
  // holds the token, yet the getter returns nothing from it.
  fs::resize_file(f.store.path(), kMaxFileSize + 1);
  f.env["HUB_ID"] = "env-id";
  EXPECT_EQ(f.store.GetHubToken(), "");
  EXPECT_EQ(f.store.GetHubID(), "env-id");
  EXPECT_FALSE(f.store.GetSocketPrinters());
  auto s = f.store.SetPrinterAlias("a", "b");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("larger than 16777216 bytes"), std::string::npos)
      << s.error().text();
  // The refused file keeps its size and its name; it is not treated as a broken one to be set
  // aside.
  EXPECT_EQ(fs::file_size(f.store.path()), kMaxFileSize + 1);
}

#ifndef _WIN32
TEST(ConfigStoreTest, ChangesWriteThroughASymbolicLink) {
  Fixture f;
  fs::create_directories(f.dir / "dotfiles");
  WriteAll(f.dir / "dotfiles/zanto.json", R"({"hub_id":"h1"})");
  fs::create_symlink("dotfiles/zanto.json", f.store.path());  // relative to the link
  ASSERT_TRUE(f.store.SetPrinterAlias("a", "b"));
  // Putting a new file under the link's own name would turn the link into a regular file and leave
  // the target stale. The change has to replace the target instead.
  ASSERT_TRUE(fs::is_symlink(f.store.path()));
  EXPECT_EQ(ReadAll(f.dir / "dotfiles/zanto.json"),
            R"({"hub_id":"h1","printer_aliases":{"a":"b"}})");
  // A broken target is set aside beside itself, and the link stays.
  WriteAll(f.dir / "dotfiles/zanto.json", "{");
  ASSERT_TRUE(f.store.SetCredentials("s", "i", "t"));
  ASSERT_TRUE(fs::is_symlink(f.store.path()));
  EXPECT_EQ(f.store.GetHubToken(), "t");
  int entries = 0;
  for (auto& e : fs::directory_iterator(f.dir / "dotfiles")) {
    ++entries;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "zanto.json" || name.starts_with("zanto.json.unreadable-")) << name;
  }
  // Exactly the new file and the one set aside; a temporary copy left in the target's directory
  // would make it three.
  EXPECT_EQ(entries, 2);
}

TEST(ConfigStoreTest, NoCopyOutlivesAKilledChangeBeyondTheNextChange) {
  Fixture f;
  // A large file, so that a kill often lands while a copy is being written.
  const std::string big(256 << 10, 'x');
  int copies_seen = 0;
  for (int round = 0; round < 12; ++round) {
    // Carries one byte from child to parent, the sign that the first change has finished. Killing
    // earlier could leave a file without the entry that is looked up at the end.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      // The child never leaves the loop below and ends only by the kill. It therefore does not
      // return into the test framework, nor does its copy of the fixture delete the directory the
      // parent still uses.
      Store s(f.store.path(), [](const char*) { return std::string(); });
      for (int i = 0;; ++i) {
        (void)s.AddSMBPrinter("S", "h", "s", "u", big + std::to_string(i));
        // Sent once, after change 0. The loop then keeps writing, with a different password each
        // time, so the kill arrives at some arbitrary point of a later change.
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is changing the file
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const auto others = [&] {
      int n = 0;
      for (auto& e : fs::directory_iterator(f.dir.path())) n += e.path() != f.store.path();
      return n;
    };
    // Only counted and printed, not asserted, since timing decides whether a kill leaves a copy.
    // The firm requirement is the one after the next change: none may remain.
    copies_seen += others();
    ASSERT_TRUE(f.store.SetPrinterAlias("round", std::to_string(round)));
    EXPECT_EQ(others(), 0) << "round " << round;
  }
  // Only the start is compared, because the number at the end depends on how far the last child
  // got.
  EXPECT_EQ(f.store.GetSMBPrinters()->at("S").Password.substr(0, 3), "xxx");
  std::cout << "temporary copies left by the killed writers: " << copies_seen << "\n";
}
#endif

TEST(ConfigStoreTest, PrinterSettings) {
  Fixture f;
  // A removal on a system without a file creates one holding an empty object.
  ASSERT_TRUE(f.store.RemoveSocketPrinter("none"));
  EXPECT_EQ(f.File(), "{}");

  ASSERT_TRUE(f.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, "/dev/usb/lp0"));
  // A device path takes precedence: the address and port passed along with it are dropped rather
  // than stored.
  EXPECT_EQ(f.store.GetSocketPrinters()->at("Bar"), (SocketPrinterInfo{"", 0, "/dev/usb/lp0"}));
  ASSERT_TRUE(f.store.AddSocketPrinter("Bar", "127.0.0.1", 9100, ""));
  EXPECT_EQ(f.store.GetSocketPrinters()->at("Bar"), (SocketPrinterInfo{"127.0.0.1", 9100, ""}));

  ASSERT_TRUE(f.store.SetPrinterType("L", "label", "QL|QL-800", std::nullopt));
  // A nullopt leaves that field as stored. The model set by the first call survives this one,
  // which changes the type and adds the device.
  ASSERT_TRUE(f.store.SetPrinterType("L", "LABEL", std::nullopt, "dev"));
  EXPECT_EQ(f.store.GetActivePrinters()->at("L"), (PrinterInfo{"LABEL", "QL|QL-800", "dev"}));
  ASSERT_TRUE(f.store.SetPrinterType("L", "label", "QL|QL-700", std::nullopt));
  EXPECT_EQ(f.store.GetActivePrinters()->at("L").Model, "QL|QL-700");

  ASSERT_TRUE(f.store.SetPrinterType("A", "a4", std::nullopt, std::nullopt));
  // Replaces the set of active printers but not their details: A is missing from the argument and
  // disappears, L gets its new type and keeps model and device, and New starts with both empty.
  ASSERT_TRUE(f.store.UpdateActivePrinters({{"L", "receipt"}, {"New", "a4"}}));
  ActivePrinterMap want{{"L", {"receipt", "QL|QL-700", "dev"}}, {"New", {"a4", "", ""}}};
  EXPECT_EQ(*f.store.GetActivePrinters(), want);
  ASSERT_TRUE(f.store.UpdateActivePrinters({}));
  EXPECT_EQ(f.File().find("active_printers"), std::string::npos);

  ASSERT_TRUE(f.store.AddSMBPrinter("S", "srv", "POS", "u", "pw"));
  EXPECT_EQ(f.store.GetSMBPrinters()->at("S"), (SMBPrinterInfo{"srv", "POS", "u", "pw"}));
  ASSERT_TRUE(f.store.RemoveSMBPrinter("S"));
  EXPECT_TRUE(f.store.GetSMBPrinters()->empty());

  ASSERT_TRUE(f.store.SetPrinterAlias("A", "B"));
  ASSERT_TRUE(f.store.SetPrinterAlias("B", "C"));
  EXPECT_EQ(f.store.ResolvePrinterAlias("A"), "B");  // one step only
  EXPECT_EQ(f.store.ResolvePrinterAlias("Z"), "Z");
  ASSERT_TRUE(f.store.RemovePrinterAlias("A"));
  EXPECT_EQ(f.store.ResolvePrinterAlias("A"), "A");
  EXPECT_EQ(f.File().find("\n"), std::string::npos);
}

TEST(ConfigStoreTest, AChangeLosesNoEditOfAProgramRewritingTheFileInPlace) {
  // An editor (or a script's open for writing) empties the file, then
  // writes its new content into the same file. The change must neither
  // write over the empty file nor over the edit.
  const std::string before = R"({"hub_token":"tok1","socket_printers":{"Old":{"port":1}}})";
  // Differs from the text above in one digit, so the sizes are equal and a check of size alone
  // would overlook the edit.
  const std::string edited = R"({"hub_token":"tok2","socket_printers":{"Old":{"port":1}}})";
  const std::string want =
      R"({"hub_token":"tok2","socket_printers":{"New":{"port":2},"Old":{"port":1}}})";
  struct Case {
    const char* name;
    std::string at_start;                    // the file when the change begins
    // Here an empty string and nullopt differ: the first truncates the file, the second leaves it
    // alone.
    std::optional<std::string> in_write;     // written in place between its read and its write
    std::optional<std::string> when_paused;  // written in place at its first pause
  };
  // In the second case the first 20 characters end after the token's comma, so the change reads
  // broken JSON and must wait instead of setting it aside. In the third the change finds at its
  // write that the file was emptied, starts over, meets a blank file, pauses, and then gets the
  // edit. In the last the full edit is already there on the second attempt, so no pause is needed.
  const Case cases[] = {
      {"emptied before the change reads it", "", std::nullopt, edited},
      {"half written when the change reads it", edited.substr(0, 20), std::nullopt, edited},
      {"emptied between the read and the write", before, "", edited},
      {"rewritten, same size, between the read and the write", before, edited, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Write(c.at_start);
    f.on_pause = [&] {
      if (c.when_paused && f.pauses == 1) f.Write(*c.when_paused);
    };
    int writes = 0;
    // Runs when the change has read the file and prepared its copy but not yet put it in place.
    // The counter limits the interference to the first attempt, so the next one can succeed.
    base::files::testing::ScopedBeforeFlush hook([&](const fs::path&) {
      if (c.in_write && writes++ == 0) f.Write(*c.in_write);
    });
    ASSERT_TRUE(f.store.AddSocketPrinter("New", "", 2, ""));
    EXPECT_EQ(f.File(), want);
    // Neither a temporary copy nor a file set aside may remain: the half-written state was not a
    // broken file.
    EXPECT_EQ(f.Others(), std::vector<std::string>{});
    EXPECT_EQ(f.store.GetHubToken(), "tok2");
  }
}

TEST(ConfigStoreTest, ABlankFileCountsAsEmptyOnceItStaysBlank) {
  struct Case {
    const char* name;
    std::chrono::hours clock_ahead;
    bool waited;
  };
  const Case cases[] = {
      {"emptied long ago, as by an installer: no wait", std::chrono::hours(1), false},
      {"emptied just now and left so: a wait first", std::chrono::hours(0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Write(" \n");
    // The file was written at real time, so an hour added to the clock makes it look an hour old,
    // while adding nothing makes it look fresh.
    f.clock += c.clock_ahead;
    const auto start = f.clock;
    ASSERT_TRUE(f.store.SetPrinterAlias("a", "b"));
    EXPECT_EQ(f.File(), R"({"printer_aliases":{"a":"b"}})");
    EXPECT_EQ(f.Others(), std::vector<std::string>{});
    EXPECT_EQ(f.pauses > 0, c.waited);
    // The wait is bounded: no longer than Patience says.
    EXPECT_LE(f.clock - start, Patience{}.wait + Patience{}.poll);
  }
}

TEST(ConfigStoreTest, AChangeGivesUpOnAFileThatKeepsChanging) {
  Fixture f;
  f.Write(R"({"hub_id":"0"})");
  int writes = 0;
  // Unlike the hook in the rewriting test, this one interferes on every attempt, with a new number
  // each time, so no attempt finds the file as it read it.
  base::files::testing::ScopedBeforeFlush hook(
      [&](const fs::path&) { f.Write(R"({"hub_id":")" + std::to_string(++writes) + R"("})"); });
  auto s = f.store.SetPrinterAlias("a", "b");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "write " + f.store.path().string() +
                                  ": another program changed the file 5 times during the change");
  EXPECT_EQ(writes, kChangeAttempts);
  // The last text of the other program survives. A change that gives up must not overwrite it on
  // the way out.
  EXPECT_EQ(f.File(), R"({"hub_id":"5"})");
  EXPECT_EQ(f.Others(), std::vector<std::string>{});
}

TEST(ConfigStoreTest, ReadersDoNotWaitForAChangeStuckOnTheDisk) {
  Fixture f;
  f.Write(R"({"hub_token":"old","printer_aliases":{"a":"x"}})");
  // The first latch tells the test that the change has reached its flush; the second holds the
  // change there until the test lets it go.
  testsupport::Latch flushing(1), disk_done(1);
  base::files::testing::ScopedBeforeFlush slow_disk([&](const fs::path&) {
    flushing.count_down();
    disk_done.wait();
  });
  std::thread change([&] { EXPECT_TRUE(f.store.SetCredentials("", "", "new")); });
  // From here on the change has done its reading and its new content is not yet in place, so the
  // reads below must still see the old token.
  flushing.wait();

  // Every read, on a thread of its own, while the change is stuck.
  const auto reads = [&](const char* token) {
    std::atomic<bool> done = false;
    std::thread reader([&] {
      EXPECT_EQ(f.store.GetHubToken(), token);
      EXPECT_EQ(f.store.GetCredentials().HubToken, token);
      auto cfg = f.store.Read();
      ASSERT_TRUE(cfg);
      EXPECT_EQ(cfg->HubToken, token);
      EXPECT_EQ(f.store.ResolvePrinterAlias("a"), "x");
      EXPECT_EQ(f.store.GetPrinterAliases()->size(), 1u);
      done = true;
    });
    const bool returned = testsupport::Eventually([&] { return done.load(); });
    EXPECT_TRUE(returned) << "a read waited for the change";
    if (!returned) disk_done.count_down();  // lets the reader finish
    // Must happen before the lambda returns: the thread refers to its local variables, and
    // destroying a std::thread that has not been joined ends the program.
    reader.join();
  };
  reads("old");
  // Another program's change counts at once, also meanwhile.
  f.Write(R"({"hub_token":"other","printer_aliases":{"a":"x"}})");
  reads("other");

  disk_done.count_down();
  change.join();
  // The other program's edit touched the token as well, and the change was asked to set exactly
  // that, so its value is the one that stays.
  EXPECT_EQ(f.store.GetHubToken(), "new");
  EXPECT_EQ(f.File(), R"({"hub_token":"new","printer_aliases":{"a":"x"}})");
}

// Whether a reader that opens the file as the C runtime does may find no
// file for a moment while a change replaces it.
#ifdef _WIN32
constexpr bool kReplacedFileMayBeMissed = true;
#else
// Here a rename puts the new file under the name in a single step, so opening it finds either the
// old or the new one.
constexpr bool kReplacedFileMayBeMissed = false;
#endif

TEST(ConfigStoreTest, ConcurrentChangesLoseNothing) {
  Fixture f;
  // Makes 200 printers and 200 aliases, written by 400 separate changes that each read, modify and
  // replace the whole file.
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing t. It is part of the names,
    // such as p3-7, which keeps the threads from writing the same entry.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string n = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(f.store.AddSocketPrinter("p" + n, "127.0.0.1", 9000 + i, ""));
        EXPECT_TRUE(f.store.SetPrinterAlias("a" + n, "p" + n));
        // Readers running alongside always see a whole file. This one
        // opens it as the C runtime does, which on Windows keeps it from
        // being replaced while open (the change waits), and there may
        // fail to open it for a moment while it is replaced.
        EXPECT_TRUE(f.store.GetSocketPrinters().has_value());
        const std::string text = f.File();
        // Where a missed file is not allowed, empty text goes on to Decode, which refuses it, so a
        // moment without a file fails the test.
        if (kReplacedFileMayBeMissed && text.empty()) continue;
        EXPECT_TRUE(Decode(text).has_value()) << text;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Two changes starting from the same old content would drop one of the entries, and the count
  // would fall below 200.
  EXPECT_EQ(f.store.GetSocketPrinters()->size(), size_t{kThreads * kEach});
  EXPECT_EQ(f.store.GetPrinterAliases()->size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace config

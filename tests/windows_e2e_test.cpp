// The Windows paths end to end, run under Wine by scripts/test-windows:
// hub.exe serves HTTP on loopback and prints through Wine's winspool onto a
// queue of a private cupsd whose socket:// device is a listener in this
// test; A4 goes to the shell's "printto"; scanning and labels run
// stand-ins of scanimage.exe and brother_ql through the program runner,
// found on PATH, and discovery must leave a stand-in wmic unrun.
//
// The label fallback (rundll32.exe shimgvw.dll,ImageView_PrintTo) is not run
// here: under Wine it starts a desktop process that inherits the captured
// output pipe and outlives the run, so the run never sees the end of its
// output. Its command line is covered by the label tests' recording fake.
//
// The driver provides the CUPS side (Wine's winspool reads CUPS_SERVER):
//   HUB_TEST_CUPS_SERVER  the private cupsd's socket
//   HUB_TEST_QUEUE        a raw queue, also the CUPS default
//   HUB_TEST_QUEUE_PORT   the loopback port of that queue's socket:// device
#include <boost/asio.hpp>
#include <windows.h>
#include <png.h>
#include <winspool.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "support/eventually.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#ifdef HUB_TEST_BROKER
#include "support/mqtt_client.h"
#endif
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using base::json::Value;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::FreePort;
using testsupport::HttpClient;
using testsupport::HubProcess;
using testsupport::OwnDirectory;
using testsupport::TempDir;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const std::string kReceipt = [] {
  static const char kHead[] = "\x1b@\x1b\x61\x01SHOP\r\n\x00\xff\x1a\x1b\x64\x02";
  std::string r(kHead, sizeof kHead - 1);
  for (int i = 0; i < 40; ++i) r += "item " + std::to_string(i) + " ........ 1.00\n";
  return r + std::string("\x1dV\x00", 3);
}();

// The fake printer behind the CUPS queue: one job, the bytes of one
// connection, read until the peer closes.
class QueueListener {
 public:
  explicit QueueListener(std::uint16_t port)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
    job_ = std::async(std::launch::async, [this] {
      boost::system::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      std::string data;
      char buf[4096];
      while (!ec) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        data.append(buf, n);
      }
      return data;
    });
  }
  ~QueueListener() {
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  // The job's bytes; nullopt when none arrived within the guard time (CUPS
  // runs its backend shortly after accepting the job).
  std::optional<std::string> Job() {
    if (job_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      boost::system::error_code ec;
      acceptor_.close(ec);
      return std::nullopt;
    }
    return job_.get();
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::future<std::string> job_;
};

using Answer = testsupport::CommandAnswer;

class WindowsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(user());
    fs::create_directories(tmp());
    fs::create_directories(bin());
  }

  // The user's profile folder, named as people are: its name is not ASCII,
  // so every path the hub takes from the environment and hands on (the
  // configuration, temporary documents, the programs it runs) has to
  // travel whole.
  fs::path user() const { return scratch.path() / base::files::PathFromUtf8("J\xc3\xbcrgen"); }
  fs::path tmp() const { return user() / "Temp"; }
  fs::path bin() const { return user() / "bin"; }
  fs::path standin_log() const { return user() / "standin.log"; }

  // Puts the stand-in on the hub's PATH under a program's name, in the
  // given mode (standin_windows.cpp).
  void Install(const std::string& program, const std::string& mode = "") {
    fs::copy_file(OwnDirectory() + "hub_standin.exe", bin() / (program + ".exe"),
                  fs::copy_options::overwrite_existing);
    if (!mode.empty()) testsupport::WriteAll(bin() / "standin.mode", mode);
  }

  void Start(const std::string& printers_json, std::map<std::string, std::string> env = {}) {
    testsupport::WriteTestSettings(user(), printers_json);
    env[testsupport::kHomeVariable] = base::files::PathToUtf8(user());
    env["TEMP"] = env["TMP"] = base::files::PathToUtf8(tmp());
    env["CUPS_SERVER"] = Env("HUB_TEST_CUPS_SERVER");
    env["PATH"] = base::files::PathToUtf8(bin()) + ";" + Env("PATH");
    env["STANDIN_LOG"] = base::files::PathToUtf8(standin_log());
    hub.reset();  // the previous hub of this test, if any, ends first
    hub = testsupport::StartHeadless(HUB_BINARY, env,
                                     scratch / ("stderr-" + std::to_string(++starts) + ".log"),
                                     &port);
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }

  Answer Command(const std::string& command, const base::json::Object& params,
                 const std::string& payload = "") {
    auto a = testsupport::CallCommand(port, "tok", command, params, payload);
    if (!a) ADD_FAILURE() << a.error().text();
    return a.value_or(Answer{});
  }

  std::vector<std::string> StandinRuns() {
    const std::string all = testsupport::ReadAll(standin_log());
    std::vector<std::string> runs;
    for (std::string_view line : base::SplitLines(all)) runs.emplace_back(line);
    return runs;
  }

  std::vector<fs::path> TempFiles(const std::string& pattern) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp()))
      if (std::regex_match(e.path().filename().string(), std::regex(pattern)))
        out.push_back(e.path());
    return out;
  }

  TempDir scratch;
  int starts = 0;
  std::uint16_t port = 0;
  std::unique_ptr<HubProcess> hub;
};

class Spooler : public WindowsE2E {
 protected:
  void SetUp() override {
    WindowsE2E::SetUp();
    queue = Env("HUB_TEST_QUEUE");
    queue_port = static_cast<std::uint16_t>(std::atoi(Env("HUB_TEST_QUEUE_PORT").c_str()));
    ASSERT_FALSE(Env("HUB_TEST_CUPS_SERVER").empty() || queue.empty() || queue_port == 0)
        << "run through scripts/test-windows, which provides the private cupsd";
  }
  std::string queue;
  std::uint16_t queue_port = 0;
};

TEST_F(Spooler, PrintsTheExactBytesOnTheNamedPrinterAndOnTheDefault) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  for (const std::string& printer : {queue, std::string()}) {
    SCOPED_TRACE("printer \"" + printer + "\"");
    QueueListener listener(queue_port);
    Answer a =
        Command("escpos", {{"printer", printer}, {"content", base::base64::Encode(kReceipt)}});
    EXPECT_EQ(a.error, "");
    ASSERT_TRUE(a.output.is_string());
    EXPECT_EQ(a.output.as_string(), "Sent");
    auto job = listener.Job();
    ASSERT_TRUE(job.has_value()) << "no job reached the queue's device";
    EXPECT_EQ(*job, kReceipt);
  }
}

TEST_F(Spooler, AnUnknownPrinterCannotBeOpened) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  Answer a = Command("escpos", {{"printer", "No Such Printer"}, {"content", "QUJD"}});
  EXPECT_EQ(a.error, "OpenPrinter failed: Invalid printer name.");
  EXPECT_EQ(a.output.as_string(), "");
}

TEST_F(Spooler, StatusOfTheQueueComesFromTheSpooler) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  Answer a = Command("printer_status", {{"name", queue}});
  EXPECT_EQ(a.error, "");
  ASSERT_TRUE(a.output.is_object()) << base::json::Encode(a.output);
  const auto& o = a.output.as_object();
  EXPECT_EQ(base::json::Encode(o.at("route")), "\"spooler\"");
  // The state is the spooler's (Wine's spooler knows its queue; what it
  // reports of the CUPS queue behind it is Wine's to say), never unknown.
  ASSERT_TRUE(o.at("state").is_string());
  EXPECT_NE(o.at("state").as_string(), "unknown") << base::json::Encode(a.output);
  EXPECT_TRUE(o.contains("jobs"));

  a = Command("printer_status", {{"name", "No Such Printer"}});
  EXPECT_EQ(base::json::Encode(a.output),
            R"({"detail":"Invalid printer name.","name":"No Such Printer","reasons":[],)"
            R"("route":"spooler","state":"unknown"})");
}

// The port Wine's spooler gives queue; empty when it cannot be read.
std::wstring PortOf(const std::string& queue) {
  std::wstring name(queue.begin(), queue.end());
  HANDLE h = nullptr;
  if (!OpenPrinterW(name.data(), &h, nullptr)) return L"";
  DWORD needed = 0;
  (void)GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed + sizeof(void*));
  std::wstring port;
  if (needed != 0 && GetPrinterW(h, 2, buffer.data(), needed, &needed)) {
    PRINTER_INFO_2W p2;
    std::memcpy(&p2, buffer.data(), sizeof p2);
    if (p2.pPortName != nullptr) port = p2.pPortName;
  }
  ClosePrinter(h);
  return port;
}

// Makes port a raw port of the Standard TCP/IP Port monitor on 127.0.0.1
// and tcp_port, in the registry, for the object's life.
class TcpIpPort {
 public:
  TcpIpPort(const std::wstring& port, std::uint16_t tcp_port)
      : key_(
            L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP "
            L"Port\\Ports\\" +
            port) {
    HKEY k = nullptr;
    ok_ = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                          nullptr) == ERROR_SUCCESS;
    if (!ok_) return;
    const wchar_t host[] = L"127.0.0.1";
    const DWORD number = tcp_port, raw = 1;
    ok_ = RegSetValueExW(k, L"HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>(host),
                         sizeof host) == ERROR_SUCCESS &&
          RegSetValueExW(k, L"PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                         sizeof number) == ERROR_SUCCESS &&
          RegSetValueExW(k, L"Protocol", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&raw),
                         sizeof raw) == ERROR_SUCCESS;
    RegCloseKey(k);
  }
  ~TcpIpPort() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::wstring key_;
  bool ok_ = false;
};

// A queue on a Standard TCP/IP port: the hub reads the port's host from
// the registry and checks the device itself.
TEST_F(Spooler, StatusOfAQueueOnATcpIpPortChecksItsDevice) {
  const std::wstring port = PortOf(queue);
  ASSERT_FALSE(port.empty());
  ASSERT_NO_FATAL_FAILURE(Start(""));
  {
    const std::uint16_t closed = FreePort();
    TcpIpPort tcpip(port, closed);
    ASSERT_TRUE(tcpip.ok());
    const std::string status =
        base::json::Encode(Command("printer_status", {{"name", queue}}).output);
    const std::string device = "socket://127.0.0.1:" + std::to_string(closed);
    EXPECT_THAT(status, HasSubstr(R"("detail":")"));
    EXPECT_THAT(status, HasSubstr("device " + device +
                                  ": dial tcp 127.0.0.1:" + std::to_string(closed) + ": "));
    EXPECT_THAT(status, HasSubstr(R"("reasons":["offline"],"route":"spooler","state":"offline")"));
  }
  {
    QueueListener listener(queue_port);
    TcpIpPort tcpip(port, queue_port);
    ASSERT_TRUE(tcpip.ok());
    const std::string status =
        base::json::Encode(Command("printer_status", {{"name", queue}}).output);
    EXPECT_THAT(status, Not(HasSubstr("offline")));
    // The device was reached, and sent nothing.
    EXPECT_EQ(listener.Job(), std::optional<std::string>(""));
  }
}

// Raw TCP through the Windows socket calls: a connect with its time-out, a
// refused one and the write; then the status probe's timed reads.
TEST_F(WindowsE2E, SocketPrinterGetsTheReceipt) {
  const std::uint16_t printer_port = FreePort(), closed_port = FreePort();
  const auto entry = [](const char* name, std::uint16_t p) {
    return "\"" + std::string(name) + R"(":{"ip":"127.0.0.1","port":)" + std::to_string(p) + "}";
  };
  ASSERT_NO_FATAL_FAILURE(Start(R"("socket_printers":{)" + entry("Bar", printer_port) + "," +
                                entry("Gone", closed_port) + "}"));
  {
    QueueListener printer(printer_port);
    Answer a = Command("escpos", {{"printer", "Bar"}, {"content", base::base64::Encode(kReceipt)}});
    EXPECT_EQ(a.error, "");
    auto job = printer.Job();
    ASSERT_TRUE(job.has_value()) << "no job reached the printer";
    EXPECT_EQ(*job, kReceipt);
  }
  Answer gone = Command("escpos", {{"printer", "Gone"}, {"content", "QUJD"}});
  EXPECT_THAT(gone.error, StartsWith("dial tcp 127.0.0.1:" + std::to_string(closed_port) + ": "));
}

TEST_F(WindowsE2E, SocketPrinterStatusIsAsked) {
  const std::uint16_t printer_port = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start(R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":)" +
                                std::to_string(printer_port) + "}}"));
  // A printer that answers each real-time status request with "idle".
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), printer_port));
  auto requests = std::async(std::launch::async, [&] {
    boost::system::error_code ec;
    tcp::socket s(ioc);
    acceptor.accept(s, ec);
    std::string got;
    char request[3];
    while (!ec) {
      asio::read(s, asio::buffer(request), ec);
      if (ec) break;
      got.append(request, 3);
      asio::write(s, asio::buffer("\x12", 1), ec);
    }
    return got;
  });
  Answer st = Command("printer_status", {{"name", "Bar"}});
  EXPECT_EQ(base::json::Encode(st.output),
            R"({"name":"Bar","reasons":[],"route":"socket","state":"ready"})");
  ASSERT_EQ(requests.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(requests.get(), std::string("\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04", 12));
}

TEST_F(WindowsE2E, A4GoesToTheShellAndTheDocumentStays) {
  ASSERT_NO_FATAL_FAILURE(Start(R"("active_printers":{"Office Laser":{"type":"a4"}})"));
  const std::string pdf = "%PDF-1.4\r\n%\xe2\xe3\xcf\xd3\r\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  Answer a = Command("print", {{"name", "Office Laser"}}, base::base64::Encode(pdf));
  // Wine registers no application to print PDF files: the shell's code,
  // then the printer and what the code means.
  EXPECT_EQ(a.error,
            "ShellExecute failed with code 31: printer \"Office Laser\": no application is "
            "registered to print PDF documents");
  EXPECT_EQ(a.output.as_string(), "");
  auto files = TempFiles(R"(a4-\d+\.pdf)");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(testsupport::ReadAll(files[0]), pdf);
}

// The capabilities of the private cupsd's queue as Wine's driver for it
// answers them; options are checked against that answer, and those it
// offers are then refused before anything prints (the shell takes none).
TEST_F(Spooler, PrinterCapabilitiesAnswerForTheQueue) {
  ASSERT_NO_FATAL_FAILURE(
      Start(R"("active_printers":{")" + queue + R"(":{"type":"a4"},"Nowhere":{"type":"a4"}})"));
  Answer caps = Command("printer_capabilities", {{"name", queue}});
  ASSERT_EQ(caps.error, "");
  ASSERT_TRUE(caps.output.is_object()) << base::json::Encode(caps.output);
  const base::json::Object& c = caps.output.as_object();
  const auto strings = [&](const char* key) {
    std::vector<std::string> out;
    for (const auto& v : c.at(key).as_array()) out.push_back(v.as_string());
    return out;
  };
  // Wine's driver for a queue without a PPD of its own: its generic
  // PostScript printer, in CUPS's names where Windows has ids for them.
  EXPECT_EQ(c.at("queue").as_string(), queue);
  EXPECT_THAT(strings("media"), ::testing::IsSupersetOf({"iso_a4_210x297mm", "na_letter_8.5x11in",
                                                         "na_legal_8.5x14in", "iso_a5_148x210mm"}));
  EXPECT_THAT(strings("media"), ::testing::Contains(c.at("media_default").as_string()));
  EXPECT_THAT(strings("sides"), ::testing::Contains("one-sided"));
  EXPECT_THAT(strings("color"), ::testing::Contains("monochrome"));
  EXPECT_THAT(strings("orientations"), ::testing::ElementsAre("portrait", "landscape"));
  EXPECT_THAT(strings("resolutions"), ::testing::Contains("300dpi"));
  EXPECT_THAT(strings("trays"), ::testing::Not(::testing::IsEmpty()));
  const base::json::Value& max = c.at("copies").as_object().at("max");
  EXPECT_GE(max.is_int() ? static_cast<double>(max.as_int()) : max.as_double(), 99.0);
  EXPECT_EQ(c.at("pages"), base::json::Value(false));

  const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
  Answer tray = Command("print", {{"name", queue}, {"tray", "Tray 9"}}, base::base64::Encode(pdf));
  EXPECT_THAT(tray.error, StartsWith(R"(tray "Tray 9" is not supported by ")" + queue +
                                     R"(": it offers )" + strings("trays")[0]));
  Answer copies = Command("print", {{"name", queue}, {"copies", 2.0}, {"media", "A4"}},
                          base::base64::Encode(pdf));
  EXPECT_EQ(copies.error, "the options of printer \"" + queue +
                              "\" cannot be printed on this system yet: the application "
                              "registered to print PDF documents takes no job options; send the "
                              "document without options");
  EXPECT_TRUE(TempFiles(R"(a4-\d+\.pdf)").empty());  // nothing went to the shell

  // A printer the spooler does not have: the system's reason.
  Answer unknown = Command("printer_capabilities", {{"name", "Nowhere"}});
  EXPECT_THAT(unknown.error, StartsWith(R"(the capabilities of printer "Nowhere" cannot be read: )"
                                        R"(cannot open printer "Nowhere": )"));
}

// Discovery asks the spooler and the device installation API itself: a
// wmic on the PATH that records every run stays unrun. Wine's spooler lists
// the private cupsd's queue; Wine has no imaging devices.
TEST_F(Spooler, DiscoveryListsTheSpoolersPrintersWithoutWmic) {
  Install("wmic");
  ASSERT_NO_FATAL_FAILURE(Start(""));
  const base::json::Value want(queue);
  Answer devices = Command("devices", {});
  ASSERT_TRUE(devices.output.is_array()) << base::json::Encode(devices.output);
  EXPECT_THAT(devices.output.as_array(), ::testing::Contains(want));
  Answer info = Command("devices_info", {});
  ASSERT_TRUE(info.output.is_object()) << base::json::Encode(info.output);
  EXPECT_EQ(base::json::Encode(info.output.as_object().at("printers")),
            base::json::Encode(devices.output));
  EXPECT_EQ(base::json::Encode(info.output.as_object().at("scanners")), "null");
  EXPECT_EQ(base::json::Encode(Command("scanners", {}).output), "null");
  EXPECT_THAT(StandinRuns(), ::testing::IsEmpty());
}

// A second hub on the port the first holds exclusively: the bind is
// refused (WSAEACCES under SO_EXCLUSIVEADDRUSE) and said in the operator's
// words, not only as the bare system error.
TEST_F(WindowsE2E, ASecondHubOnThePortSaysItIsInUse) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  // A profile of its own: one on the first one's profile stops at its lock.
  const fs::path other = scratch.path() / "other";
  fs::create_directories(other);
  testsupport::WriteTestSettings(other, "");
  std::map<std::string, std::string> env{
      {testsupport::kHomeVariable, base::files::PathToUtf8(other)}};
  HubProcess second(HUB_BINARY,
                    {"-show-gui=false", "-host", "127.0.0.1", "-port", std::to_string(port)}, env,
                    scratch / "second.log");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_THAT(second.Stderr(), ::testing::HasSubstr("\nPort " + std::to_string(port) +
                                                    " on 127.0.0.1 is in use: is another hub "
                                                    "running?"));
  EXPECT_EQ(base::json::Encode(Command("whodis", {}).output), "\"h1\"");
}

// hub.exe, windowed program as it is, keeps its log in a file under the
// user's local application data, in standard error's line format.
TEST_F(WindowsE2E, TheLogGoesToAFileUnderLocalAppData) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  EXPECT_EQ(base::json::Encode(Command("whodis", {}).output), "\"h1\"");
  const fs::path file = user() / "AppData" / "Local" / "Varend Hub" / "hub.log";
  std::string log;
  EXPECT_TRUE(testsupport::Eventually([&] {
    log = testsupport::ReadAll(file);
    return log.find("Command OK cmd=whodis") != std::string::npos;
  })) << log;
  EXPECT_THAT(log, ::testing::HasSubstr(
                       " INFO Starting server addr=127.0.0.1:" + std::to_string(port) + "\n"));
  EXPECT_THAT(hub->Stderr(), ::testing::HasSubstr(" INFO Starting server addr=127.0.0.1:" +
                                                  std::to_string(port) + "\n"));
}

TEST_F(WindowsE2E, IpInfoIsWhatIpconfigPrinted) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  Answer a = Command("ip_info", {});
  EXPECT_EQ(a.error, "");
  ASSERT_TRUE(a.output.is_string());
  EXPECT_THAT(a.output.as_string(), HasSubstr("127.0.0.1"));
  EXPECT_EQ(base::json::Encode(Command("ip_stats", {}).output), base::json::Encode(a.output));
}

TEST_F(WindowsE2E, ScanRunsScanimageExe) {
  ASSERT_NO_FATAL_FAILURE(Start(""));
  Answer missing = Command("scan", {});
  EXPECT_THAT(missing.error,
              StartsWith("scanimage command not found or failed: start scanimage.exe: "));
  EXPECT_EQ(missing.output.as_string(), missing.error);  // no result: the error text

  Install("scanimage");
  Answer tiff = Command("scan", {{"fmt", "tiff"}});
  EXPECT_EQ(tiff.error, "");
  ASSERT_TRUE(tiff.output.is_string());
  auto bytes = base::base64::Decode(tiff.output.as_string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("\x89PNG\r\n\x1a\n\0\xff\n", 11) + "--format=tiff");

  Answer broken = Command("scan", {{"device", "broken"}});
  EXPECT_EQ(broken.error, "scanning failed");
  EXPECT_EQ(broken.output.as_string(),
            "scanimage: open of device broken failed: Invalid argument\n");
  EXPECT_THAT(StandinRuns(), ::testing::ElementsAre("scanimage|--format=tiff",
                                                    "scanimage|--format=png|--device=broken"));
}

TEST_F(WindowsE2E, LabelsRunBrotherQL) {
  Install("brother_ql");
  ASSERT_NO_FATAL_FAILURE(
      Start(R"("active_printers":{"QL":{"type":"label","model":"Brother|QL-800"}})"));
  Answer image = Command("print", {{"name", "QL"}}, base::base64::Encode("\x89PNG fake"));
  EXPECT_EQ(image.error, "");
  EXPECT_EQ(image.output.as_string(), "Printing done.");
  auto runs = StandinRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], "brother_ql|-b|usb|discover");
  EXPECT_TRUE(std::regex_match(
      runs[1],
      std::regex(
          R"(brother_ql\|-b\|usb\|-m\|QL-800\|-p\|usb://0x04f9:0x209b\|print\|-l\|62\|.*\\brotherql-\d+\.png)")))
      << runs[1];
  EXPECT_TRUE(TempFiles(R"(brotherql-.*\.png)").empty());
}

// An 8-bit grey image decoded from PNG.
struct GrayPixels {
  png_uint_32 width = 0, height = 0;
  std::string pixels;
};

std::optional<GrayPixels> DecodeGray(const std::string& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return std::nullopt;
  img.format = PNG_FORMAT_GRAY;
  GrayPixels out{img.width, img.height, std::string(PNG_IMAGE_SIZE(img), '\0')};
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

// A text label reaches brother_ql as a PNG whose pixels are those the Linux
// build renders for the same text with the built-in font (the driver makes
// that reference with the Linux label renderer; the PNG files themselves
// may differ in their compression).
TEST_F(WindowsE2E, TextLabelsArePixelForPixelThoseOfLinux) {
  const std::string reference_file = Env("HUB_TEST_LINUX_LABEL");
  ASSERT_FALSE(reference_file.empty())
      << "run through scripts/test-windows, which renders the Linux reference";
  auto reference = DecodeGray(testsupport::ReadAll(reference_file));
  ASSERT_TRUE(reference) << reference_file;

  Install("brother_ql");
  const fs::path label = user() / "label.png";
  ASSERT_NO_FATAL_FAILURE(
      Start(R"("active_printers":{"QL":{"type":"label","model":"Brother|QL-800"}})",
            {{"STANDIN_LABEL_COPY", base::files::PathToUtf8(label)}}));
  Answer text =
      Command("print", {{"name", "QL"}, {"text", true}}, testsupport::ReadAll(HUB_LABEL_TEXT_FILE));
  EXPECT_EQ(text.error, "");
  EXPECT_EQ(text.output.as_string(), "Printing done.");
  auto runs = StandinRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(runs[1], std::regex(R"(.*\|print\|-l\|62\|.*\\brotherql-text-\d+\.png)")))
      << runs[1];
  EXPECT_TRUE(TempFiles(R"(brotherql-.*\.png)").empty());

  auto rendered = DecodeGray(testsupport::ReadAll(label));
  ASSERT_TRUE(rendered) << "brother_ql got no PNG";
  ASSERT_EQ(rendered->width, reference->width);
  ASSERT_EQ(rendered->height, reference->height);
  std::size_t differ = 0, first = 0;
  for (std::size_t i = rendered->pixels.size(); i-- > 0;) {
    if (rendered->pixels[i] != reference->pixels[i]) {
      ++differ;
      first = i;
    }
  }
  EXPECT_EQ(differ, 0u) << "first at x " << first % rendered->width << ", y "
                        << first / rendered->width;
}

class ReceiptsAsLinux : public WindowsE2E {
 protected:
  // Prints payload in format on a receipt printer and expects the very
  // bytes the Linux build renders for it, which scripts/test-windows writes
  // to the file named by reference_env.
  void ExpectAsLinux(const char* reference_env, const char* format, const std::string& payload);
};

void ReceiptsAsLinux::ExpectAsLinux(const char* reference_env, const char* format,
                                    const std::string& payload) {
  const std::string reference_file = Env(reference_env);
  ASSERT_FALSE(reference_file.empty())
      << "run through scripts/test-windows, which renders the Linux reference";
  const std::string reference = testsupport::ReadAll(reference_file);
  ASSERT_FALSE(reference.empty()) << reference_file;
  const std::uint16_t printer_port = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start(R"("active_printers":{"Bar":{"type":"receipt"}},)"
                                R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":)" +
                                std::to_string(printer_port) + "}}"));
  QueueListener printer(printer_port);
  Answer a = Command("print", {{"name", "Bar"}, {"format", format}}, payload);
  EXPECT_EQ(a.error, "");
  auto job = printer.Job();
  ASSERT_TRUE(job.has_value()) << "no job reached the printer";
  EXPECT_EQ(job->size(), reference.size());
  EXPECT_TRUE(*job == reference) << "the receipts differ";
}

// A text receipt in several scripts (the built-in font's Latin, Greek,
// Cyrillic, Arabic and Hebrew) reaches the printer as the very bytes the
// Linux build renders for it: shaping, bidi and drawing agree.
TEST_F(ReceiptsAsLinux, TextReceiptsAreByteForByteThoseOfLinux) {
  ExpectAsLinux("HUB_TEST_LINUX_RECEIPT", "text", testsupport::ReadAll(HUB_RECEIPT_TEXT_FILE));
}

// A PDF receipt (two pages of shapes with antialiased edges and greys,
// dithered) likewise: the Windows build's Poppler draws as the Linux one.
TEST_F(ReceiptsAsLinux, PdfReceiptsAreByteForByteThoseOfLinux) {
  ExpectAsLinux("HUB_TEST_LINUX_PDF_RECEIPT", "pdf",
                base::base64::Encode(testsupport::ReadAll(HUB_RECEIPT_PDF_FILE)));
}

// A damaged document is refused with its cause, and no printer is dialled
// (nobody listens on the printer's port: a print would fail with "dial").
TEST_F(WindowsE2E, DamagedPdfIsRefusedWithItsCause) {
  ASSERT_NO_FATAL_FAILURE(Start(R"("active_printers":{"Bar":{"type":"receipt"}},)"
                                R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":)" +
                                std::to_string(FreePort()) + "}}"));
  Answer a = Command("print", {{"name", "Bar"}, {"format", "pdf"}},
                     base::base64::Encode("%PDF-1.4\n%%EOF\n"));
  EXPECT_THAT(a.error, HasSubstr("damaged PDF document"));
}

}  // namespace

// Ends the program as soon as the results are written: under Wine, the
// ordinary exit of this program (static destructors, DLL detach after many
// sockets and child processes) now and then never completes.
int main(int argc, char** argv) {
  // Progress reaches the log as it happens, also when a test hangs.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));
  return rc;
}

#ifdef HUB_TEST_BROKER
// The fleet connection of hub.exe, with Windows's builds of libmosquitto
// and OpenSSL, to the private Mosquitto (TLS, password file, access rules:
// tests/fixtures/mosquitto.sh) that the driver runs on this machine:
//   HUB_TEST_BROKER_PORT  its TLS port for users with passwords
//   HUB_TEST_BROKER_CA    its CA certificate, as a Windows path
class FleetBroker : public WindowsE2E {
 protected:
  void SetUp() override {
    WindowsE2E::SetUp();
    broker_port = static_cast<std::uint16_t>(std::atoi(Env("HUB_TEST_BROKER_PORT").c_str()));
    ca = Env("HUB_TEST_BROKER_CA");
    ASSERT_FALSE(broker_port == 0 || ca.empty())
        << "run through scripts/test-windows, which provides the private broker";
  }
  std::map<std::string, std::string> BrokerEnv() {
    return {{"HUB_BROKER_URL", "mqtts://127.0.0.1:" + std::to_string(broker_port)},
            {"HUB_BROKER_USER", "acme/h1"},
            {"HUB_BROKER_PASSWORD", "pw-acme/h1"},
            {"HUB_BROKER_CA", ca}};
  }
  bool StatusIs(testsupport::MqttClient& svc, const std::string& status) {
    return svc
        .Next([&](const testsupport::MqttMessage& m) {
          return m.topic == "varend/acme/h1/status" &&
                 m.payload.find("\"status\":\"" + status + "\"") != std::string::npos;
        })
        .has_value();
  }

  std::uint16_t broker_port = 0;
  std::string ca;
};

TEST_F(FleetBroker, CommandsThroughTheBrokerAnswerAsHttpDoesAndAKilledHubGoesOffline) {
  testsupport::MqttClient svc;
  auto st = svc.Connect(broker_port, ca, "acme-service", "pw-acme-service");
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_TRUE(svc.Subscribe("varend/acme/h1/replies/#"));
  ASSERT_TRUE(svc.Subscribe("varend/acme/h1/status"));
  ASSERT_NO_FATAL_FAILURE(Start("", BrokerEnv()));
  ASSERT_TRUE(StatusIs(svc, "online")) << hub->Stderr();

  struct {
    const char* token;
    const char* status;
  } cases[] = {{"tok", "200"}, {"wrong", "401"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string corr = std::string("c-") + c.token;
    testsupport::Publication p{"{}", std::string("Bearer ") + c.token, "varend/acme/h1/replies/svc",
                               corr};
    ASSERT_TRUE(svc.Publish("varend/acme/h1/commands/whodis", p));
    auto answer =
        svc.Next([&](const testsupport::MqttMessage& m) { return m.correlation == corr; });
    ASSERT_TRUE(answer) << hub->Stderr();
    EXPECT_EQ(answer->user["status"], c.status);
    HttpClient http;
    ASSERT_TRUE(http.Connect("127.0.0.1", port));
    auto direct = http.Post("/commands/whodis", std::string("Bearer ") + c.token, "{}");
    ASSERT_TRUE(direct);
    EXPECT_EQ(answer->payload, direct->body);
  }

  hub->Signal(SIGTERM);  // ends it at once: the broker publishes the will
  EXPECT_TRUE(StatusIs(svc, "offline"));
}
#endif

#include "printers/escpos.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "support/fake_printer.h"
#include "support/temp_dir.h"

namespace printers {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ReadAll;
using testsupport::TempDir;
using namespace std::string_literals;

// Stands in for the spooler and records what reached it.
class FakeSpooler : public Spooler {
 public:
  // Grows with each OpenPrinter call and is not reset between jobs, so a test that prints several
  // times clears it itself.
  std::vector<std::string> opened;
  std::string data;
  Status GetDefaultPrinter(char16_t* buffer, std::uint32_t* size) override {
    const std::u16string name = u"Default";
    // The size query: a null buffer gets a failure plus the length needed, 7 letters and the
    // terminator, so 8. The caller is expected to call again with a buffer.
    if (!buffer) {
      *size = static_cast<std::uint32_t>(name.size() + 1);
      return base::Fail("too small");
    }
    std::copy(name.begin(), name.end() + 1, buffer);
    return base::Ok();
  }
  // Records the name before anything else can happen, so an empty opened list proves that no job
  // reached the spooler. The handle is just this object, since no call looks anything up through
  // it.
  Status OpenPrinter(const char16_t* name, Handle* h) override {
    opened.push_back(ToUtf8(name));
    *h = this;
    return base::Ok();
  }
  Status StartDocPrinter(Handle, const DocInfo1&, std::uint32_t*) override { return base::Ok(); }
  Status StartPagePrinter(Handle) override { return base::Ok(); }
  // Takes the whole buffer at once and replaces what was there, so data holds the last write, not
  // a sum of several.
  Status WritePrinter(Handle, const void* d, std::uint32_t len, std::uint32_t* n) override {
    data.assign(static_cast<const char*>(d), len);
    *n = len;
    return base::Ok();
  }
  Status EndPagePrinter(Handle) override { return base::Ok(); }
  Status EndDocPrinter(Handle) override { return base::Ok(); }
  Status ClosePrinter(Handle) override { return base::Ok(); }
  Status SetJob(Handle, std::uint32_t, JobControl) override { return base::Ok(); }
};

// The s suffix keeps the NUL bytes inside and stops at the literal's end.
const std::string kReceipt = "\x1b@\x00\xff\x1b\x64\x03Total 9.90\n\x1dV\x00"s;

class EscposRouting : public ::testing::Test {
 protected:
  // routes.probe and routes.pause stay unset, so a spooler job must be printed here without a
  // wait: PrintEscpos dereferences the probe as soon as wait is above zero.
  EscposRouting() : store(dir / "config.json") {
    routes.spooler = &spooler;
    routes.smb = [this](const config::SMBPrinterInfo& info, std::string_view data, JobTrace*) {
      // The bytes are copied because the view is only good during the call. smb_result is read at
      // call time, so a test can change the outcome between two jobs.
      smb_calls.push_back({info, std::string(data)});
      return smb_result;
    };
  }
  // A name already in the store is overwritten, which lets the error table reuse the one name "p"
  // for each of its rows.
  void AddSocket(const std::string& name, config::SocketPrinterInfo info) {
    ASSERT_TRUE(store.Change([&](config::ConfigData& c) { c.SocketPrinters[name] = info; }));
  }
  void AddSmb(const std::string& name, config::SMBPrinterInfo info) {
    ASSERT_TRUE(store.Change([&](config::ConfigData& c) { c.SMBPrinters[name] = info; }));
  }
  Result<std::string> Print(const std::string& printer, const std::string& bytes,
                            JobTrace* trace = nullptr) {
    // Read afresh for each job, so a printer added just before counts. If the read fails, the
    // router gets a null config instead of the test stopping here.
    const auto cfg = store.Read();
    return PrintEscpos(RouteReceipt(cfg ? &*cfg : nullptr, printer), bytes, routes, {}, trace);
  }
  // As a command does it: one read of the settings routes the job, and a
  // payload that does not decode goes nowhere.
  Result<std::string> PrintBase64(const std::string& printer, const std::string& content) {
    const auto cfg = store.Read();
    auto data = base::base64::DecodePayload(content);
    if (!data) return base::Fail(data.error());
    return PrintEscpos(RouteReceipt(cfg ? &*cfg : nullptr, printer), *data, routes);
  }

  // Declared before store because members are initialised in declaration order and store's path is
  // built from dir. It is also destroyed after store, so the directory outlives its user.
  TempDir dir;
  config::Store store;
  FakeSpooler spooler;
  std::vector<std::pair<config::SMBPrinterInfo, std::string>> smb_calls;
  Result<std::string> smb_result = std::string("Sent");
  EscposRoutes routes;
  testsupport::FakePrinter printer;
};

// The receipt holds NUL bytes and 0xff, so a route that treated it as a C string or as text would
// cut or change it. Matching a single element also rules out a job split over two connections.
TEST_F(EscposRouting, SocketPrinterGetsExactBytesOnOneConnection) {
  AddSocket("bar", {"127.0.0.1", printer.port(), ""});
  auto r = Print("bar", kReceipt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Sent");
  EXPECT_THAT(printer.JobsBeforeMarker(), ElementsAre(kReceipt));
  EXPECT_TRUE(spooler.opened.empty());
}

// Job i carries i * 5000 filler bytes of its own letter, from none for job 0 to 115,000 of 'x' for
// job 23. Bytes mixed between two connections would therefore show up as a string that was never
// sent.
TEST_F(EscposRouting, ConcurrentJobsToOnePrinterArriveWhole) {
  AddSocket("bar", {"127.0.0.1", printer.port(), ""});
  constexpr int kJobs = 24;
  std::vector<std::string> sent;
  for (int i = 0; i < kJobs; ++i) {
    sent.push_back(kReceipt +
                   std::string(static_cast<std::size_t>(i) * 5000, static_cast<char>('a' + i)));
  }
  std::vector<std::thread> threads;
  std::vector<std::string> results(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    // i is captured by value because the loop changes it while threads run. Each thread writes
    // only its own slot of a vector sized beforehand, so no lock is needed.
    threads.emplace_back([&, i] {
      auto r = Print("bar", sent[static_cast<std::size_t>(i)]);
      results[static_cast<std::size_t>(i)] = r ? *r : r.error().text();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "Sent");
  std::vector<std::string> got = printer.JobsBeforeMarker();
  // Arrival order depends on the threads, so both sides are sorted before they are compared.
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(got, sent);
}

// The entry names a live printer as well as a file, so a job sent by address would succeed and be
// noticed. The old 100 bytes are longer than the 21-byte receipt: without truncation, a tail of x
// would remain.
TEST_F(EscposRouting, DevDecidesWhateverIpAndPortHold) {
  const auto path = dir / "lp0";
  testsupport::WriteAll(path, std::string(100, 'x'));  // truncated, not appended to
  AddSocket("usb", {"127.0.0.1", printer.port(), path.string()});
  auto r = Print("usb", kReceipt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Sent");
  EXPECT_EQ(ReadAll(path), kReceipt);
  EXPECT_TRUE(printer.JobsBeforeMarker().empty());
}

TEST_F(EscposRouting, NewDeviceFileIsCreatedWithMode0644) {
  // The mask is process-wide and cuts the mode asked for: 0644 under 022 stays 0644, but under 077
  // it would become 0600. It is put back before the first ASSERT, which could leave the test
  // early.
  const mode_t old = ::umask(022);
  const auto path = dir / "new.bin";
  AddSocket("file", {"", 0, path.string()});
  auto r = Print("file", kReceipt);
  ::umask(old);
  ASSERT_TRUE(r) << r.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(EscposRouting, SocketAndFileErrorsArePassedThrough) {
  // The fake printer is destroyed when the lambda returns, which frees a port that was valid a
  // moment ago; connecting to it is then refused.
  const std::string closed_port = [] {
    testsupport::FakePrinter gone;
    return std::to_string(gone.port());
  }();  // nothing listens there any more
  struct Row {
    const char* name;
    config::SocketPrinterInfo info;
    std::string error_start;
    std::string error_part;
  };
  // Two kinds of dial error are told apart by their start. Ports 65536 and -1 and the bare ::1,
  // which becomes ::1:9100, fail while the address is being split, giving "dial tcp: address ...".
  // Port 0 splits well and is really dialled, so its text starts with "dial tcp" and the address.
  const std::vector<Row> rows = {
      {"dev is a directory",
       {"", 0, dir.path().string()},
       "open " + dir.path().string(),
       "Is a directory"},
      {"dev in a missing directory",
       {"", 0, (dir / "no/such/dev").string()},
       "open ",
       "No such file or directory"},
      {"dev with a NUL",
       {"", 0, (dir / "a").string() + std::string(1, '\0') + "b"},
       "open ",
       "NUL"},
      {"refused",
       {"127.0.0.1", std::stoi(closed_port), ""},
       "dial tcp 127.0.0.1:" + closed_port,
       "Connection refused"},
      {"port 0 is dialled", {"127.0.0.1", 0, ""}, "dial tcp 127.0.0.1:0: ", ""},
      {"port above 65535",
       {"127.0.0.1", 65536, ""},
       "dial tcp: address 127.0.0.1:65536",
       "invalid port"},
      {"negative port", {"127.0.0.1", -1, ""}, "dial tcp: address 127.0.0.1:-1", "invalid port"},
      {"unbracketed IPv6", {"::1", 9100, ""}, "dial tcp: address ::1:9100", "too many colons"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AddSocket("p", row.info);
    JobTrace trace;
    auto r = Print("p", kReceipt, &trace);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), StartsWith(row.error_start));
    EXPECT_THAT(r.error().text(), HasSubstr(row.error_part));
    EXPECT_TRUE(spooler.opened.empty());
    // Each failed before any byte went out: the job's key may try again.
    EXPECT_TRUE(trace.nothing_sent);
  }
  // The part of the path before the NUL, which is the file a C call would have created.
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

// Whether bytes may have gone out when a job fails: only a failure before
// any of them left lets the job's key try again.
TEST_F(EscposRouting, AFailureSaysWhetherAnythingWasSent) {
  // Fails at one of two points: on opening the queue, before a document has begun, or on the
  // write, after it has begun. Only the first may report nothing_sent, since after the start
  // PrintEscpos can't rule out that bytes left.
  struct FailingSpooler : FakeSpooler {
    bool refuse_open = false;
    Status OpenPrinter(const char16_t* name, Handle* h) override {
      if (refuse_open) return base::Fail("no such printer");
      return FakeSpooler::OpenPrinter(name, h);
    }
    Status WritePrinter(Handle, const void*, std::uint32_t, std::uint32_t*) override {
      return base::Fail("the spooler went away");
    }
  } failing;
  routes.spooler = &failing;
  struct Row {
    const char* name;
    bool refuse_open;
    bool nothing_sent;
  } rows[] = {{"no such spooler printer", true, true}, {"the write failed", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    failing.refuse_open = row.refuse_open;
    JobTrace trace;
    ASSERT_FALSE(Print("Queue", kReceipt, &trace));
    EXPECT_EQ(trace.nothing_sent, row.nothing_sent);
  }
  // A socket printer that took the bytes and then reported a fault.
  constexpr std::uint8_t kIdle = testsupport::StatusPrinter::kIdle;
  testsupport::StatusPrinter out_of_paper({kIdle | 0x08, kIdle | 0x20, kIdle, kIdle | 0x60});
  AddSocket("p", {"127.0.0.1", out_of_paper.port(), ""});
  JobTrace trace;
  const auto cfg = store.Read();
  // Called directly because Print passes no wait. Five seconds selects SendTCPChecked, which asks
  // for the status after the write; the connection was made, so nothing_sent stays false although
  // the job fails.
  auto r = PrintEscpos(RouteReceipt(&*cfg, "p"), kReceipt, routes, std::chrono::seconds(5), &trace);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), HasSubstr("printer reports"));
  EXPECT_FALSE(trace.nothing_sent);
}

TEST_F(EscposRouting, BracketedIPv6Works) {
  // The fake printer listens on IPv4; a v6 listener proves the address form.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // The port is left at zero so that the system picks a free one, which getsockname then reads
  // back.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  AddSocket("v6", {"[::1]", ntohs(a.sin6_port), ""});
  // Nobody accepts the connection. The listen backlog completes the handshake and two bytes fit in
  // the socket buffer, so the job still counts as sent.
  auto r = Print("v6", "hi");
  ::close(fd);
  ASSERT_TRUE(r) << r.error().text();
}

// Waits out the full kConnectTimeout, so this test is slow by design.
TEST_F(EscposRouting, UnansweredConnectTimesOut) {
  testsupport::SilentListener silent;
  AddSocket("off", {"127.0.0.1", silent.port(), ""});
  auto r = Print("off", kReceipt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "dial tcp 127.0.0.1:" + std::to_string(silent.port()) + ": Connection timed out");
}

TEST_F(EscposRouting, BadBase64OpensNothing) {
  AddSocket("bar", {"127.0.0.1", printer.port(), ""});
  // One name for each kind of target: a socket printer, the default spooler queue and a path.
  for (std::string printer_name : {"bar", "", "//tmp/never-written.bin"}) {
    SCOPED_TRACE(printer_name);
    auto r = PrintBase64(printer_name, "not base64!");
    ASSERT_FALSE(r);
    // Offsets count from zero: "not" fills bytes 0 to 2 and the space at 3 is the first illegal
    // one.
    EXPECT_EQ(r.error().text(), "invalid base64 payload: illegal base64 data at input byte 3");
  }
  EXPECT_TRUE(printer.JobsBeforeMarker().empty());
  EXPECT_TRUE(spooler.opened.empty());
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.bin"));
}

// Line breaks are skipped in decoding, so the payload is valid but empty. The job still runs: the
// printer sees a connection without data, and an existing file is truncated, "old" becoming empty.
TEST_F(EscposRouting, OnlyLineBreaksSendZeroBytes) {
  const auto path = dir / "dev.bin";
  testsupport::WriteAll(path, "old");
  AddSocket("tcp", {"127.0.0.1", printer.port(), ""});
  AddSocket("dev", {"", 0, path.string()});
  for (std::string name :
       {std::string("tcp"), std::string("dev"), "//" + (dir / "path.bin").string()}) {
    SCOPED_TRACE(name);
    auto r = PrintBase64(name, "\r\n\n\r\n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "Sent");
  }
  EXPECT_THAT(printer.JobsBeforeMarker(), ElementsAre(""));
  EXPECT_EQ(ReadAll(path), "");
  EXPECT_EQ(ReadAll(dir / "path.bin"), "");
}

TEST_F(EscposRouting, SmbPrinterGetsTheDecodedBytes) {
  const config::SMBPrinterInfo info{"127.0.0.1", "POS", "clerk", "pw"};
  AddSmb("kitchen", info);
  auto r = Print("kitchen", kReceipt);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Sent");
  ASSERT_EQ(smb_calls.size(), 1u);
  EXPECT_EQ(smb_calls[0].first, info);
  EXPECT_EQ(smb_calls[0].second, kReceipt);

  // An SMB failure comes back with its text unchanged, and the job does not fall back to the
  // spooler.
  smb_result = base::Fail("SMB auth failed: Permission denied");
  r = Print("kitchen", kReceipt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "SMB auth failed: Permission denied");
  EXPECT_TRUE(spooler.opened.empty());
}

// A socket entry wins over an SMB entry of the same name, and a configured name wins over reading
// it as a path.
TEST_F(EscposRouting, LookupOrderIsTheTieBreak) {
  const std::string path_like = "//" + (dir / "named.bin").string();
  AddSocket("both", {"127.0.0.1", printer.port(), ""});
  AddSmb("both", {"127.0.0.1", "POS", "u", "p"});
  AddSmb(path_like, {"127.0.0.1", "POS", "u", "p"});
  ASSERT_TRUE(Print("both", "x"));
  EXPECT_THAT(printer.JobsBeforeMarker(), ElementsAre("x"));
  EXPECT_TRUE(smb_calls.empty());
  ASSERT_TRUE(Print(path_like, "y"));  // a configured name that looks like a path
  EXPECT_EQ(smb_calls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "named.bin"));
}

// "bar" does not match the entry "Bar", so it is taken for a queue name and handed to the spooler
// unchanged.
TEST_F(EscposRouting, NamesAreCaseSensitive) {
  AddSocket("Bar", {"127.0.0.1", printer.port(), ""});
  ASSERT_TRUE(Print("bar", "x"));
  EXPECT_THAT(spooler.opened, ElementsAre("bar"));
  EXPECT_TRUE(printer.JobsBeforeMarker().empty());
}

TEST_F(EscposRouting, AbsolutePathIsWrittenOtherNamesGoToTheSpooler) {
  // A path by the Windows rules and a plain absolute path of this system.
  for (const auto& [name, file] : std::vector<std::pair<std::string, fs::path>>{
           {"//" + (dir / "unc.bin").string(), dir / "unc.bin"},
           {(dir / "r.bin").string(), dir / "r.bin"}}) {
    SCOPED_TRACE(name);
    auto r = Print(name, kReceipt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "Sent");
    EXPECT_EQ(ReadAll(file), kReceipt);
  }
  EXPECT_TRUE(spooler.opened.empty());

  // Relative paths and a single leading backslash do not count as absolute, so each name reaches
  // the spooler exactly as written.
  for (std::string name :
       {"receipts\\r.bin", "receipts/r.bin", "./r.bin", "\\x\\r.bin", "EPSON TM-T20"}) {
    SCOPED_TRACE(name);
    spooler.opened.clear();
    ASSERT_TRUE(Print(name, kReceipt));
    EXPECT_THAT(spooler.opened, ElementsAre(name));
    EXPECT_EQ(spooler.data, kReceipt);
  }
  spooler.opened.clear();
  // An empty name means the default queue, which is looked up through GetDefaultPrinter.
  ASSERT_TRUE(Print("", kReceipt));
  EXPECT_THAT(spooler.opened, ElementsAre("Default"));
}

TEST_F(EscposRouting, PathWithNulIsRefused) {
  const std::string target = (dir / "a").string();
  auto r = Print("//" + target + std::string(1, '\0') + "b", kReceipt);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), HasSubstr("NUL"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(spooler.opened.empty());
}

TEST(WriteDeviceFile, ADeviceThatStopsTakingDataFailsTheJob) {
  // A FIFO stands in for a printer's device file: the test holds its
  // reading end, and reads some of the job or all of it.
  TempDir dir;
  const std::string path = (dir / "lp0").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string job(4 << 20, 'x');  // far more than a pipe holds
  // All bits set, the largest size_t, so the limit is never reached and the reader takes the whole
  // job.
  constexpr std::size_t kAll = ~std::size_t{0};
  struct Row {
    const char* name;
    std::size_t reads;
    std::chrono::milliseconds timeout;
    std::string error;  // empty: the job goes through
  };
  const std::vector<Row> rows = {
      {"never reads", 0, std::chrono::milliseconds(200), "write " + path + ": i/o timeout"},
      {"reads 8 KiB, then stalls", 8 * 1024, std::chrono::milliseconds(200),
       "write " + path + ": i/o timeout"},
      {"reads everything", kAll, kWriteTimeout, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Opening a FIFO for reading would block until a writer comes; O_NONBLOCK avoids that, and the
    // reader must exist before WriteDeviceFile opens its end.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);  // blocking reads from here on
    std::size_t read = 0;
    // Reading needs its own thread because WriteDeviceFile blocks this one. The count is looked at
    // only after the join.
    std::thread t([&] { read = testsupport::ReadUpTo(reader, row.reads); });
    const Status st = WriteDeviceFile(path, job, row.timeout);
    // The reading end is closed only after the write has returned. Closed earlier, it would turn
    // the stall into a broken pipe, and the error would not be the time-out.
    t.join();
    ::close(reader);
    if (row.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
      EXPECT_EQ(read, job.size());
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), row.error);
      EXPECT_EQ(read, row.reads);
    }
  }
  // Nobody holds the reading end: the open fails rather than waits.
  const Status st = WriteDeviceFile(path, job, std::chrono::milliseconds(200));
  ASSERT_FALSE(st);
  // This is ENXIO, which a non-blocking, write-only open of a FIFO gives when no process has it
  // open for reading.
  EXPECT_EQ(st.error().text(), "open " + path + ": No such device or address");
}

}  // namespace
}  // namespace printers

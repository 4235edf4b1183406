#include "printers/smb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "printers/status.h"
#include "support/log_recorder.h"

namespace printers {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Records the steps; each step can be told to fail. Write pulls the reader
// in small pieces, as a client with its own write size does.
class RecordingSmb : public SmbClient {
 public:
  // Calls in the order they arrived. A failing call is listed too, since it is recorded before its
  // failure is looked up.
  std::vector<std::string> calls;
  // Maps a step to the error text it should return. The key is the bare method name, such as
  // "Mount", not the recorded text "Mount(POS)".
  std::map<std::string, std::string> fail;
  std::string file_name, file_data;
  std::chrono::milliseconds timeout{0};

  Status Connect(const std::string& server, std::chrono::milliseconds t) override {
    timeout = t;
    return Step("Connect(" + server + ")", "Connect");
  }
  Status SessionSetup(const std::string& user, const std::string& password) override {
    // The password is recorded only as whether it arrived.
    return Step("SessionSetup(" + user + ", " + (password.empty() ? "no password" : "password") +
                    ")",
                "SessionSetup");
  }
  Status Mount(const std::string& share) override { return Step("Mount(" + share + ")", "Mount"); }
  Status Create(const std::string& name) override {
    file_name = name;
    return Step("Create", "Create");
  }
  Status Write(BytesReaderWrapper& r) override {
    calls.push_back("Write");
    char buf[3];
    // The 11-byte job of the table test arrives in pieces of 3, 3, 3 and 2 bytes, then a read of 0
    // ends the loop.
    while (std::size_t n = r.Read(buf, sizeof buf)) {
      if (auto it = fail.find("Write"); it != fail.end()) return base::Fail(it->second);
      file_data.append(buf, n);
    }
    // Looked up again because empty data never enters the loop, and a failure set for Write must
    // show up then as well.
    if (auto it = fail.find("Write"); it != fail.end()) return base::Fail(it->second);
    return base::Ok();
  }
  void CloseFile() override { calls.push_back("CloseFile"); }
  void Unmount() override { calls.push_back("Unmount"); }
  void Logoff() override { calls.push_back("Logoff"); }
  void CloseConnection() override { calls.push_back("CloseConnection"); }

 private:
  Status Step(const std::string& call, const std::string& op) {
    calls.push_back(call);
    if (auto it = fail.find(op); it != fail.end()) return base::Fail(it->second);
    return base::Ok();
  }
};

const config::SMBPrinterInfo kInfo{"printhost", "POS", "clerk", "s3cret-pw"};
// The calls of a complete job for kInfo, up to the write. Steps takes its first entries, so the
// order here must be the order in which PrintViaSMB works.
const std::vector<std::string> kOpen = {"Connect(printhost)", "SessionSetup(clerk, password)",
                                        "Mount(POS)", "Create", "Write"};

// Builds an expected call list from the first opened entries of kOpen, followed by closing.
// Steps(3, {"Logoff", "CloseConnection"}) gives Connect, SessionSetup, Mount, Logoff,
// CloseConnection. opened counts the failing step as well and must not exceed the five entries of
// kOpen.
std::vector<std::string> Steps(std::size_t opened, std::vector<std::string> closing) {
  std::vector<std::string> out(kOpen.begin(), kOpen.begin() + static_cast<long>(opened));
  out.insert(out.end(), closing.begin(), closing.end());
  return out;
}

TEST(PrintViaSMB, StepsErrorsAndClosingOrder) {
  struct Row {
    const char* name;
    std::string failing_step;
    std::vector<std::string> calls;
    std::string error;  // empty: "Sent"
    bool nothing_sent = false;
  };
  const std::vector<Row> rows = {
      {"success", "", Steps(5, {"CloseFile", "Unmount", "Logoff", "CloseConnection"}), ""},
      {"connect", "Connect", Steps(1, {}), "SMB connect failed: boom", true},
      {"auth", "SessionSetup", Steps(2, {"CloseConnection"}), "SMB auth failed: boom", true},
      {"mount", "Mount", Steps(3, {"Logoff", "CloseConnection"}), "SMB mount failed: boom", true},
      {"create", "Create", Steps(4, {"Unmount", "Logoff", "CloseConnection"}),
       "SMB create file failed: boom", true},
      // Part of the job may be in the file.
      {"write", "Write", Steps(5, {"CloseFile", "Unmount", "Logoff", "CloseConnection"}),
       "SMB write failed: boom"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto rec = testsupport::LogRecorder::Install();
    RecordingSmb smb;
    if (!row.failing_step.empty()) smb.fail[row.failing_step] = "boom";
    const std::string data("\x1b@receipt\x00\xff", 11);
    JobTrace trace;
    auto r = PrintViaSMB(smb, kInfo, data, std::chrono::system_clock::now(), &trace);
    rec->Uninstall();
    EXPECT_THAT(smb.calls, ElementsAreArray(row.calls));
    EXPECT_EQ(trace.nothing_sent, row.nothing_sent);
    EXPECT_EQ(smb.timeout, std::chrono::seconds(5));
    if (row.error.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, "Sent");
      EXPECT_EQ(smb.file_data, data);
      ASSERT_EQ(rec->Lines().size(), 1u);
      EXPECT_EQ(rec->Lines()[0], "INFO SMB print job sent file=" + smb.file_name);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), row.error);
      ASSERT_NE(r.error().cause(), nullptr);
      EXPECT_EQ(r.error().cause()->text(), "boom");
      EXPECT_TRUE(rec->Lines().empty());
    }
    for (const auto& line : rec->Lines()) EXPECT_THAT(line, Not(HasSubstr(kInfo.Password)));
  }
}

TEST(PrintViaSMB, JobFileNamesAreNanosecondTimesAndDistinct) {
  const auto now = std::chrono::system_clock::now();
  RecordingSmb a, b;
  ASSERT_TRUE(PrintViaSMB(a, kInfo, "one", now));
  ASSERT_TRUE(PrintViaSMB(b, kInfo, "two", now));  // the same clock reading
  // Nanoseconds since the epoch have nineteen digits once 10^9 seconds have passed, and a signed
  // 64-bit count never needs more.
  const std::regex name(R"(job_\d{19}\.prn)");
  EXPECT_TRUE(std::regex_match(a.file_name, name)) << a.file_name;
  EXPECT_TRUE(std::regex_match(b.file_name, name)) << b.file_name;
  EXPECT_NE(a.file_name, b.file_name);
}

TEST(PrintViaSMB, EmptyDataMakesAnEmptyFile) {
  RecordingSmb smb;
  auto r = PrintViaSMB(smb, kInfo, "", std::chrono::system_clock::now());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Sent");
  EXPECT_EQ(smb.file_data, "");
  // Empty data takes no short cut: the reader answers 0 at once, yet Create and Write are still
  // called and the closing is the usual one.
  EXPECT_THAT(smb.calls,
              ElementsAreArray(Steps(5, {"CloseFile", "Unmount", "Logoff", "CloseConnection"})));
}

TEST(RemoteName, FormatsWholeNanoseconds) {
  using namespace std::chrono;
  EXPECT_EQ(RemoteName(system_clock::time_point(
                duration_cast<system_clock::duration>(nanoseconds(1765897200123456789)))),
            "job_1765897200123456789.prn");
}

TEST(BytesReader, HandsOutPiecesThenEndOfStream) {
  // A named string, because the reader holds only a view and the bytes must outlive it.
  const std::string data = "abcdefg";
  BytesReaderWrapper r = BytesReader(data);
  char buf[8];
  struct Step {
    std::size_t room, n;
    std::string got;
    std::int64_t pos;
  };
  // The rows share one reader, so each starts at the pos the row before left behind. The second
  // asks for 0 bytes and gets 0 with data remaining, which is not the end of the stream. The third
  // asks for 8 at pos 3 and gets the 4 bytes left of 7. The last two show that the end can be read
  // repeatedly without moving pos.
  for (const Step& s : std::vector<Step>{
           {3, 3, "abc", 3}, {0, 0, "", 3}, {8, 4, "defg", 7}, {8, 0, "", 7}, {8, 0, "", 7}}) {
    SCOPED_TRACE(s.pos);
    const std::size_t n = r.Read(buf, s.room);
    EXPECT_EQ(n, s.n);
    EXPECT_EQ(std::string(buf, n), s.got);
    EXPECT_EQ(r.pos, s.pos);
  }
  BytesReaderWrapper empty = BytesReader("");
  EXPECT_EQ(empty.Read(buf, sizeof buf), 0u);
}

}  // namespace
}  // namespace printers

namespace printers {
namespace {

// A probe stops after the mount, so neither Create nor CloseFile may appear in any row: asking for
// a printer's state must not put a file into its share.
TEST(ProbeSMB, LogsOnAndMountsWithoutAFileAndClosesInReverse) {
  struct Row {
    const char* fail;  // the step told to fail, or nullptr
    const char* state;
    std::vector<std::string> reasons;
    const char* detail;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all = {"Connect(printhost)", "SessionSetup(clerk, password)",
                                        "Mount(POS)"};
  // A failed Connect gives the reason "offline", while a refused log-on or mount gives "other";
  // the state is "offline" in all three cases.
  const Row rows[] = {
      {nullptr, "ready", {}, "", {all[0], all[1], all[2], "Unmount", "Logoff", "CloseConnection"}},
      {"Connect", "offline", {"offline"}, "SMB connect failed: refused", {all[0]}},
      {"SessionSetup",
       "offline",
       {"other"},
       "SMB auth failed: refused",
       {all[0], all[1], "CloseConnection"}},
      {"Mount",
       "offline",
       {"other"},
       "SMB mount failed: refused",
       {all[0], all[1], all[2], "Logoff", "CloseConnection"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    RecordingSmb client;
    if (row.fail) client.fail[row.fail] = "refused";
    PrinterStatus st;
    ProbeSMB(client, kInfo, st);
    EXPECT_EQ(st.state, row.state);
    EXPECT_THAT(st.reasons, ElementsAreArray(row.reasons));
    EXPECT_EQ(st.detail, row.detail);
    EXPECT_THAT(client.calls, ElementsAreArray(row.calls));
  }
}

}  // namespace
}  // namespace printers

// The Windows network client's SMB steps and their error mapping, through
// a recording fake of the Windows calls (Wine has no SMB client, so the
// real calls are only compiled here).
#include "printers/smb_wnet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace printers {
namespace {

using ::testing::ElementsAreArray;

// Windows' own texts for the codes the rows use.
const std::map<std::uint32_t, std::string> kMessages = {
    {5, "Access is denied."},
    {67, "The network name cannot be found."},
    {112, "There is not enough space on the disk."},
    {1219,
     "Multiple connections to a server or shared resource by the same user, using more "
     "than one user name, are not allowed."},
    {1326, "The user name or password is incorrect."},
};

// Stands in for the Windows calls: each method logs its name in calls, and those that can fail
// take their outcome from codes or dial_error. The log therefore shows both which steps ran and in
// which order.
class RecordingWinNet : public WinNet {
 public:
  std::vector<std::string> calls;
  // The key is the logged text of the call, so the session and the share can fail separately
  // although both go through AddConnection.
  std::map<std::string, std::uint32_t> codes;  // "Add(remote)", "Create", "Write" -> code
  std::string dial_error;
  // The default is above or equal to any len, so a write is taken whole unless a test lowers it.
  std::uint32_t accept = UINT32_MAX;  // bytes one WriteFile takes
  // data grows with each write, while the others keep only the latest value; after a full job user
  // and password are those given when the share was mounted.
  std::string file, data, user, password;
  std::chrono::milliseconds timeout{0};

  Status Dial(const std::string& host, std::uint16_t port, std::chrono::milliseconds t) override {
    timeout = t;
    calls.push_back("Dial(" + host + ":" + std::to_string(port) + ")");
    if (!dial_error.empty()) return base::Fail(dial_error);
    return base::Ok();
  }
  void CloseDial() override { calls.push_back("CloseDial"); }
  std::uint32_t AddConnection(const std::string& remote, const std::string& u,
                              const std::string& p) override {
    calls.push_back("Add(" + remote + ")");
    user = u;
    password = p;
    return Code("Add(" + remote + ")");
  }
  std::uint32_t CancelConnection(const std::string& remote) override {
    calls.push_back("Cancel(" + remote + ")");
    return 0;
  }
  std::uint32_t CreateFile(const std::string& path) override {
    calls.push_back("Create");
    file = path;
    return Code("Create");
  }
  std::uint32_t WriteFile(const char* p, std::uint32_t len, std::uint32_t* written) override {
    // Consecutive writes leave a single entry, so the expected lists do not depend on how many
    // pieces the data is sent in. calls must not be empty here, which holds because Create is
    // logged before the first write.
    if (calls.back() != "Write") calls.push_back("Write");
    // A failing write returns before data is touched, so nothing of it counts as stored.
    if (std::uint32_t c = Code("Write")) return c;
    *written = std::min(len, accept);
    data.append(p, *written);
    return 0;
  }
  void CloseFile() override { calls.push_back("CloseFile"); }
  // at throws for a code without a text, so a row using a new code needs an entry in kMessages
  // too.
  std::string Message(std::uint32_t code) override { return kMessages.at(code); }

 private:
  std::uint32_t Code(const std::string& op) const {
    auto it = codes.find(op);
    // A call with no entry succeeds, so a row lists only the step it wants to fail.
    return it == codes.end() ? 0 : it->second;
  }
};

const config::SMBPrinterInfo kInfo{"printhost", "POS", "clerk", "s3cret-pw"};
const std::vector<std::string> kOpen = {"Dial(printhost:445)", "Add(\\\\printhost\\IPC$)",
                                        "Add(\\\\printhost\\POS)", "Create", "Write"};
// Closing mirrors opening: the file, the share, the session, then the check connection.
const std::vector<std::string> kClose = {"CloseFile", "Cancel(\\\\printhost\\POS)",
                                         "Cancel(\\\\printhost\\IPC$)", "CloseDial"};

// Every step, then every closing call.
std::vector<std::string> AllCalls() {
  std::vector<std::string> out = kOpen;
  out.insert(out.end(), kClose.begin(), kClose.end());
  return out;
}

// Each row makes at most one step fail and expects the log to end with the closing calls for just
// the steps that had succeeded. A refused share, for example, is followed by cancelling IPC$ and
// closing the dial, but not by cancelling the share.
TEST(WNetSmb, StepsMapEachFailureToItsText) {
  struct Row {
    const char* name;
    config::SMBPrinterInfo info;
    std::string dial_error;
    std::map<std::string, std::uint32_t> codes;
    std::vector<std::string> calls;
    std::string error;  // empty: "Sent"
  };
  // SessionSetup refuses the blank name before calling AddConnection, so its row expects no Add
  // entry, yet the dial is still closed.
  config::SMBPrinterInfo no_user = kInfo;
  no_user.User = "";
  const std::vector<Row> rows = {
      {"success", kInfo, "", {}, AllCalls(), ""},
      {"unreachable",
       kInfo,
       "dial tcp printhost:445: Connection timed out",
       {},
       {"Dial(printhost:445)"},
       "SMB connect failed: dial tcp printhost:445: Connection timed out"},
      {"empty user: no session is tried",
       no_user,
       "",
       {},
       {"Dial(printhost:445)", "CloseDial"},
       "SMB auth failed: empty user name: anonymous sessions are not used"},
      {"wrong password",
       kInfo,
       "",
       {{"Add(\\\\printhost\\IPC$)", 1326}},
       {"Dial(printhost:445)", "Add(\\\\printhost\\IPC$)", "CloseDial"},
       "SMB auth failed: The user name or password is incorrect."},
      {"other credentials already in use",
       kInfo,
       "",
       {{"Add(\\\\printhost\\IPC$)", 1219}},
       {"Dial(printhost:445)", "Add(\\\\printhost\\IPC$)", "CloseDial"},
       "SMB auth failed: " + kMessages.at(1219)},
      {"missing share",
       kInfo,
       "",
       {{"Add(\\\\printhost\\POS)", 67}},
       {"Dial(printhost:445)", "Add(\\\\printhost\\IPC$)", "Add(\\\\printhost\\POS)",
        "Cancel(\\\\printhost\\IPC$)", "CloseDial"},
       "SMB mount failed: The network name cannot be found."},
      {"share refuses the user",
       kInfo,
       "",
       {{"Add(\\\\printhost\\POS)", 5}},
       {"Dial(printhost:445)", "Add(\\\\printhost\\IPC$)", "Add(\\\\printhost\\POS)",
        "Cancel(\\\\printhost\\IPC$)", "CloseDial"},
       "SMB mount failed: Access is denied."},
      {"file cannot be created",
       kInfo,
       "",
       {{"Create", 5}},
       {"Dial(printhost:445)", "Add(\\\\printhost\\IPC$)", "Add(\\\\printhost\\POS)", "Create",
        "Cancel(\\\\printhost\\POS)", "Cancel(\\\\printhost\\IPC$)", "CloseDial"},
       "SMB create file failed: Access is denied."},
      {"write fails: everything closed in order",
       kInfo,
       "",
       {{"Write", 112}},
       AllCalls(),
       "SMB write failed: There is not enough space on the disk."},
  };
  // The explicit length keeps the NUL and the byte after it; without it the string would end after
  // 9 of the 11 bytes.
  const std::string data("\x1b@receipt\x00\xff", 11);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake and client for each row keep paths and credentials stored by one job out of the
    // next. The fake is declared first because the client holds a reference to it.
    RecordingWinNet net;
    net.dial_error = row.dial_error;
    net.codes = row.codes;
    WNetSmbClient client(net);
    auto r = PrintViaSMB(client, row.info, data, std::chrono::system_clock::now());
    EXPECT_THAT(net.calls, ElementsAreArray(row.calls));
    // Holds in the failing rows too, as each of them gets as far as Dial.
    EXPECT_EQ(net.timeout, std::chrono::seconds(5));
    if (row.error.empty()) {
      // ASSERT rather than EXPECT, since the lines below read the value of r.
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, "Sent");
      EXPECT_EQ(net.data, data);
      // regex_match has to cover the whole path, so anything before the server or after .prn
      // fails. In the raw string four backslashes stand for two in the path.
      EXPECT_TRUE(std::regex_match(net.file, std::regex(R"(\\\\printhost\\POS\\job_\d{19}\.prn)")))
          << net.file;
      EXPECT_EQ(net.user, "clerk");
      EXPECT_EQ(net.password, "s3cret-pw");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), row.error);
      // Together with the equality above, this shows that the reported error does not contain the
      // password either.
      EXPECT_EQ(row.error.find(kInfo.Password), std::string::npos);
    }
  }
}

// The share is always taken on the printer's server, whatever host a UNC
// path names: the server is the one dialled and logged on to.
TEST(WNetSmb, ShareIsMountedOnTheServer) {
  struct Row {
    std::string share;
    std::string unc;    // mounted; empty: the mount fails
    std::string error;  // when it fails
  };
  // Only the share's name survives from a UNC path, and ShareUNC puts the dialled server before
  // it: \\otherhost\POS becomes \\printhost\POS, and a trailing backslash is dropped. A path below
  // a share, a host alone and an empty string are errors.
  const std::vector<Row> rows = {
      {"POS", R"(\\printhost\POS)", ""},
      {R"(\\printhost\POS)", R"(\\printhost\POS)", ""},
      {R"(\\otherhost\POS)", R"(\\printhost\POS)", ""},
      {R"(\\other\Till 2\)", R"(\\printhost\Till 2)", ""},
      {R"(\\otherhost\POS\sub)", "",
       R"(SMB mount failed: invalid share path "\\otherhost\POS\sub")"},
      {R"(\\otherhost)", "", R"(SMB mount failed: invalid share path "\\otherhost")"},
      {"", "", "SMB mount failed: empty share name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.share);
    RecordingWinNet net;
    WNetSmbClient client(net);
    config::SMBPrinterInfo info = kInfo;
    info.Share = row.share;
    auto r = PrintViaSMB(client, info, "x", std::chrono::system_clock::now());
    if (row.unc.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), row.error);
      // The bad name is found before AddConnection is called for the share, so the log goes
      // straight from the session to its cancelling.
      EXPECT_THAT(net.calls, ElementsAreArray({"Dial(printhost:445)", "Add(\\\\printhost\\IPC$)",
                                               "Cancel(\\\\printhost\\IPC$)", "CloseDial"}));
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    // Entry 0 is the dial and entry 1 the IPC$ session, so the share's mount is entry 2.
    EXPECT_EQ(net.calls[2], "Add(" + row.unc + ")");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // path begins with the mounted share.
    EXPECT_EQ(net.file.rfind(row.unc + "\\job_", 0), 0u) << net.file;
  }
}

// Exercises the inner loop of Write: at 1000 bytes a call, a full 65536-byte buffer needs 66
// calls, the last one for 536 bytes.
TEST(WNetSmb, ShortWritesContinueUntilAllIsStored) {
  RecordingWinNet net;
  net.accept = 1000;
  WNetSmbClient client(net);
  std::string data(200000, '\0');
  // The cast keeps the low byte of i * 7, so bytes 1000 places apart differ (by 88 modulo 256). A
  // piece sent twice or from the wrong offset would show up in the comparison, which a constant
  // fill would hide.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(PrintViaSMB(client, kInfo, data, std::chrono::system_clock::now()));
  EXPECT_EQ(net.data, data);
}

}  // namespace
}  // namespace printers

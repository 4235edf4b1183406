/*
 * Prints a job by driving an SmbClient through connect, session, mount, create and write, each
 * step needing the one before. SmbOpened notes which steps succeeded and undoes those in its
 * destructor, so PrintViaSMB can return early at any point without closing code. Failures up to
 * the creation of the file pass through Unsent with the job's trace; a failed write does not.
 */
#include "printers/smb.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/log.h"

namespace printers {

// Advances pos by what it copied: 150 KiB read through a 64 KiB buffer gives 65536, 65536, 22528
// and then 0.
std::size_t BytesReaderWrapper::Read(char* p, std::size_t size) {
  const auto total = static_cast<std::int64_t>(data.size());
  if (pos >= total) return 0;
  const std::size_t n = std::min(size, static_cast<std::size_t>(total - pos));
  std::memcpy(p, data.data() + pos, n);
  pos += static_cast<std::int64_t>(n);
  return n;
}

Result<std::string> ShareName(const std::string& share) {
  if (share.find('\\') == std::string::npos) {
    if (share.empty()) return base::Fail("empty share name");
    return share;
  }
  std::string_view s = share;
  if (s.size() > 2 && s[0] == '\\' && s[1] == '\\') {
    s.remove_prefix(2);
    // Drops a single trailing backslash: "\\host\share\" becomes "host\share", while a second one
    // would stay and be rejected below as an extra separator.
    if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
    const std::size_t sep = s.find('\\');
    // Needs exactly one separator with text on both sides, so "\\host" and "\\host\a\b" both fail.
    if (sep != std::string_view::npos && sep > 0 && sep + 1 < s.size() &&
        s.find('\\', sep + 1) == std::string_view::npos) {
      return std::string(s.substr(sep + 1));
    }
  }
  return base::Fail("invalid share path \"" + share + "\"");
}

std::string RemoteName(std::chrono::system_clock::time_point now) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return "job_" + std::to_string(ns) + ".prn";
}

namespace {

// The job's time stamp, later than every one this process handed out
// before: two jobs in the same clock tick (Windows' clock moves in 100 ns
// steps) would otherwise share a file name and the second would truncate
// the first.
std::chrono::system_clock::time_point UniqueJobTime(std::chrono::system_clock::time_point now) {
  static std::atomic<std::int64_t> last{0};
  std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t prev = last.load();
  while (true) {
    // Moves past last even when the clock stood still or went back: with last at 1000 and ns at
    // 900, next is 1001.
    const std::int64_t next = std::max(ns, prev + 1);
    // On failure this loads the current value of last into prev, so the next round works from what
    // another thread stored.
    if (last.compare_exchange_weak(prev, next)) {
      ns = next;
      break;
    }
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns)));
}

}  // namespace

// A flag is set only after its step succeeded, so a failed mount leads to Logoff and
// CloseConnection alone. The client must outlive this object.
SmbOpened::~SmbOpened() {
  if (file_) client_.CloseFile();
  if (share_) client_.Unmount();
  if (session_) client_.Logoff();
  if (connection_) client_.CloseConnection();
}

Status SmbOpened::OpenShare(const config::SMBPrinterInfo& info) {
  // Only this step's error is given kUnreachable; the later ones are wrapped without a kind.
  if (Status st = client_.Connect(info.Server, kConnectTimeout); !st) {
    return base::Fail(Error::Wrap("SMB connect failed", st.error(), base::ErrorKind::kUnreachable));
  }
  connection_ = true;
  if (Status st = client_.SessionSetup(info.User, info.Password); !st) {
    return base::Fail(Error::Wrap("SMB auth failed", st.error()));
  }
  session_ = true;
  if (Status st = client_.Mount(info.Share); !st) {
    return base::Fail(Error::Wrap("SMB mount failed", st.error()));
  }
  share_ = true;
  return base::Ok();
}

Status SmbOpened::CreateJobFile(const std::string& name) {
  if (Status st = client_.Create(name); !st) {
    return base::Fail(Error::Wrap("SMB create file failed", st.error()));
  }
  file_ = true;
  return base::Ok();
}

Result<std::string> PrintViaSMB(SmbClient& client, const config::SMBPrinterInfo& info,
                                std::string_view data, std::chrono::system_clock::time_point now,
                                JobTrace* trace) {
  SmbOpened opened(client);
  if (Status st = opened.OpenShare(info); !st) return Unsent(trace, st.error());
  const std::string name = RemoteName(UniqueJobTime(now));
  if (Status st = opened.CreateJobFile(name); !st) return Unsent(trace, st.error());
  BytesReaderWrapper reader = BytesReader(data);
  if (Status st = client.Write(reader); !st) {
    return base::Fail(Error::Wrap("SMB write failed", st.error()));
  }
  // Logged while the file is still open: opened closes it on return, and CloseFile reports no
  // result that could change "Sent".
  base::log::Info("SMB print job sent", {{"file", name}});
  return std::string("Sent");
}

Result<std::string> PrintViaSMB(const config::SMBPrinterInfo& info, std::string_view data,
                                JobTrace* trace) {
  // One client per job, which outlives the SmbOpened inside the call below.
  std::unique_ptr<SmbClient> client = NewSmbClient();
  return PrintViaSMB(*client, info, data, std::chrono::system_clock::now(), trace);
}

}  // namespace printers

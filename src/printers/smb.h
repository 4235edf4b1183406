// Printing on a printer share of another machine over SMB2: the job's
// bytes are written into a new file "job_<nanoseconds>.prn" in the share's
// root, which the server's printer share prints.
//
// PrintViaSMB holds the steps, their error texts and the closing order; the
// SMB2 client sits behind the interface SmbClient (libsmbclient on Linux
// and macOS; on Windows a body may follow, until then the platform client
// refuses every job at its first step).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "printers/job_trace.h"
#include "printers/net.h"

namespace printers {

using base::Error;
using base::Result;
using base::Status;

// A reader over bytes owned by the caller, which must keep them unchanged
// while the reader is in use.
struct BytesReaderWrapper {
  std::string_view data;
  std::int64_t pos = 0;

  // Copies up to size bytes into p and returns their count. With room in p,
  // 0 means the end of the data, which is the end of the stream.
  std::size_t Read(char* p, std::size_t size);
};

inline BytesReaderWrapper BytesReader(std::string_view data) { return {data, 0}; }

// One job's SMB2 client: one connection, session, mount and file at a time,
// each step after the one before it. Used by one thread; destroying the
// client releases whatever is still open. Implementations serialise what
// their library cannot run concurrently.
class SmbClient {
 public:
  virtual ~SmbClient() = default;

  // Opens the TCP connection to host port 445, waiting at most timeout.
  virtual Status Connect(const std::string& server, std::chrono::milliseconds timeout) = 0;
  // Session set-up with NTLM: user name and password only, no domain, no
  // workstation. An empty user name is refused.
  virtual Status SessionSetup(const std::string& user, const std::string& password) = 0;
  // Tree connect to the share on the connected server. share is as stored:
  // a bare share name or a UNC path "\\host\share", read by ShareName.
  virtual Status Mount(const std::string& share) = 0;
  // Creates name in the share's root: read-write, create, truncate, 0666.
  virtual Status Create(const std::string& name) = 0;
  // Writes everything the reader hands out, until its end.
  virtual Status Write(BytesReaderWrapper& reader) = 0;
  // The closing steps; their failures are ignored by the caller.
  virtual void CloseFile() = 0;
  virtual void Unmount() = 0;
  virtual void Logoff() = 0;
  virtual void CloseConnection() = 0;
};

// A new client of this platform's SMB2 implementation. timeout bounds each
// exchange with the server after the connect: a server that leaves a
// request, a write included, unanswered that long fails the step
// (libsmbclient's per-request time-out; on Windows each write to the job
// file is cancelled after it, failing with the system's time-out text,
// while the redirector's log-on and tree connects keep their own).
std::unique_ptr<SmbClient> NewSmbClient(std::chrono::milliseconds timeout = kWriteTimeout);

// The share's name in an SMB printer's Share: a bare name as it is, a UNC
// path "\\host\share" (a trailing '\' allowed) as its last part. The host
// part of a UNC path is not used on any platform: the printer's Server names
// the machine, since it is the one dialled and logged on to, and a host
// written in the path (often the machine's own name where Server holds its
// address) cannot be compared with it without a name lookup. Fails with
// "empty share name" or "invalid share path \"SHARE\"".
Result<std::string> ShareName(const std::string& share);

// "job_<time>.prn", time being whole nanoseconds since the Unix epoch.
std::string RemoteName(std::chrono::system_clock::time_point now);

// What a use of a share has opened; the destructor closes it, newest
// first: file, share, session, connection. Failures while closing are
// ignored.
class SmbOpened {
 public:
  explicit SmbOpened(SmbClient& client) : client_(client) {}
  ~SmbOpened();
  SmbOpened(const SmbOpened&) = delete;
  SmbOpened& operator=(const SmbOpened&) = delete;

  // The steps every use of a share begins with: connect ("SMB connect
  // failed: %w"), session ("SMB auth failed: %w"), mount ("SMB mount
  // failed: %w"). The password appears in no error.
  Status OpenShare(const config::SMBPrinterInfo& info);
  // Creates the job file ("SMB create file failed: %w").
  Status CreateJobFile(const std::string& name);

 private:
  SmbClient& client_;
  bool connection_ = false, session_ = false, share_ = false, file_ = false;
};

// Prints data on the SMB printer info: connect ("SMB connect failed: %w"),
// session ("SMB auth failed: %w"), mount ("SMB mount failed: %w"), create
// the job file ("SMB create file failed: %w"), write ("SMB write failed:
// %w"), then log "SMB print job sent" with the file's name and return
// "Sent". On every way out what was opened is closed in reverse order: file,
// share, session, connection. The password appears in no error and no log.
// A failure before the write (the job file holds nothing then) sets
// trace's nothing_sent; a write that fails may have left part of the job.
Result<std::string> PrintViaSMB(SmbClient& client, const config::SMBPrinterInfo& info,
                                std::string_view data, std::chrono::system_clock::time_point now,
                                JobTrace* trace = nullptr);
Result<std::string> PrintViaSMB(const config::SMBPrinterInfo& info, std::string_view data,
                                JobTrace* trace = nullptr);

}  // namespace printers

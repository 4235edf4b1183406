// TCP client connections for printing: a connect with a time-out, then
// writes with a deadline on progress.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace printers {

// The connect time-out of receipt printers and SMB servers.
inline constexpr std::chrono::seconds kConnectTimeout{5};

// How long a write to a printer may go without the printer taking a single
// byte before the job fails: a printer that stops reading (paper out, a
// full buffer it never drains) must not hold its job's worker for ever. A
// printer that keeps taking data, however slowly, is never cut off.
inline constexpr std::chrono::seconds kWriteTimeout{30};
// What such a write's error ends with ("write tcp ADDRESS: i/o timeout").
inline constexpr const char* kIOTimeout = "i/o timeout";

// An open TCP connection; closed when destroyed. Used by one thread.
class TcpConnection {
 public:
  ~TcpConnection();
  TcpConnection(TcpConnection&&) noexcept;
  TcpConnection& operator=(TcpConnection&&) = delete;

  // Writes all of data. Lasts as long as the peer keeps accepting data, but
  // fails with "write tcp ADDRESS: i/o timeout" once it has accepted no
  // byte for the write time-out; other failures are "write tcp ADDRESS:
  // <system text>".
  base::Status Write(std::string_view data);
  // The write time-out of later writes; kWriteTimeout until set.
  void SetWriteTimeout(std::chrono::milliseconds timeout);
  // Reads what the peer has sent, up to size bytes, waiting at most
  // timeout for the first: the count read, 0 when nothing came in time (the
  // connection stays usable). Fails with "read tcp ADDRESS: <system text>",
  // also when the peer closed the connection.
  base::Result<std::size_t> Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout);
  // The peer's numeric IP address ("127.0.0.1", "::1").
  std::string PeerIP() const;
  void Close();

 private:
  friend base::Result<TcpConnection> DialTCP(std::string_view, std::chrono::milliseconds);
  struct Impl;
  explicit TcpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Connects to address, "host:port" ("[v6]:port" for IPv6), trying each
// address the host resolves to; resolving and connecting together take at
// most timeout. Fails with "dial tcp ADDRESS: <system text>": a malformed
// address or a port outside 0..65535 before anything is dialled, a refused
// connect, or "Connection timed out" when the time runs out.
base::Result<TcpConnection> DialTCP(std::string_view address, std::chrono::milliseconds timeout);

}  // namespace printers

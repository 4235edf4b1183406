// TCP client connections for printing: a connect with a time-out, then
// plain blocking writes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace printers {

// The connect time-out of receipt printers and SMB servers.
inline constexpr std::chrono::seconds kConnectTimeout{5};

// An open TCP connection; closed when destroyed. Used by one thread.
class TcpConnection {
 public:
  ~TcpConnection();
  TcpConnection(TcpConnection&&) noexcept;
  TcpConnection& operator=(TcpConnection&&) = delete;

  // Writes all of data; no time-out: it lasts as long as the peer accepts
  // data. Fails with "write tcp ADDRESS: <system text>".
  base::Status Write(std::string_view data);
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

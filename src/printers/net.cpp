#include "printers/net.h"

#include "base/strings.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <system_error>

namespace printers {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TcpConnection::Impl {
  asio::io_context io{1};
  tcp::socket socket{io};
  std::string address;  // as dialled, for error texts
};

TcpConnection::TcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  if (!impl_) return;
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

base::Status TcpConnection::Write(std::string_view data) {
  boost::system::error_code ec;
  asio::write(impl_->socket, asio::buffer(data.data(), data.size()), ec);
  if (ec) return base::Fail("write tcp " + impl_->address + ": " + ec.message());
  return base::Ok();
}

base::Result<std::size_t> TcpConnection::Read(char* buffer, std::size_t size,
                                              std::chrono::milliseconds timeout) {
  std::optional<boost::system::error_code> result;
  std::size_t got = 0;
  impl_->socket.async_read_some(asio::buffer(buffer, size),
                                [&](const boost::system::error_code& ec, std::size_t n) {
                                  result = ec;
                                  got = n;
                                });
  impl_->io.restart();
  impl_->io.run_for(timeout);
  if (!result) {
    // Nothing in time: cancel the read and let its handler finish, so the
    // buffer is no longer the socket's when this returns.
    boost::system::error_code ignored;
    impl_->socket.cancel(ignored);
    impl_->io.restart();
    impl_->io.run();
    if (result && !*result) return got;  // the data came as the time ran out
    return std::size_t{0};
  }
  if (*result) return base::Fail("read tcp " + impl_->address + ": " + result->message());
  return got;
}

std::string TcpConnection::PeerIP() const {
  boost::system::error_code ec;
  auto ep = impl_->socket.remote_endpoint(ec);
  return ec ? std::string() : ep.address().to_string();
}

base::Result<TcpConnection> DialTCP(std::string_view address, std::chrono::milliseconds timeout) {
  auto split = base::SplitHostPort(address);
  if (!split) return base::Fail("dial tcp: " + split.error().text());
  auto impl = std::make_unique<TcpConnection::Impl>();
  impl->address = std::string(address);
  const std::string prefix = "dial tcp " + impl->address + ": ";

  // Resolving and connecting run on this thread's own io_context; the
  // deadline bounds both. A numeric host is never sent to a name service,
  // nor is a resolver made for it (Asio's resolver starts a thread of its
  // own for each io_context).
  std::optional<boost::system::error_code> result;
  boost::system::error_code parse_error;
  const auto ip = asio::ip::make_address(split->host, parse_error);
  std::optional<tcp::resolver> resolver;
  if (!parse_error) {
    impl->socket.async_connect(tcp::endpoint(ip, split->port),
                               [&](const boost::system::error_code& cec) { result = cec; });
  } else {
    resolver.emplace(impl->io);
    resolver->async_resolve(
        split->host, std::to_string(split->port), tcp::resolver::numeric_service,
        [&](const boost::system::error_code& ec, const tcp::resolver::results_type& endpoints) {
          if (ec) {
            result = ec;
            return;
          }
          asio::async_connect(impl->socket, endpoints,
                              [&](const boost::system::error_code& cec, const tcp::endpoint&) {
                                result = cec;
                              });
        });
  }
  impl->io.run_for(timeout);
  if (!result) {
    // Out of time: cancel what is pending and let its handlers finish.
    if (resolver) resolver->cancel();
    boost::system::error_code ignored;
    impl->socket.close(ignored);
    impl->io.restart();
    impl->io.run();
    return base::Fail(prefix + std::make_error_code(std::errc::timed_out).message());
  }
  if (*result) return base::Fail(prefix + result->message());
  return TcpConnection(std::move(impl));
}

}  // namespace printers

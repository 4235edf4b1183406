/*
 * Sends test requests over one blocking TCP connection and parses the replies, with helpers that
 * build a POST, run a command and pick a port. Connect comes first; SendRaw then writes bytes
 * unchanged, and Read takes one response at a time. Post joins the two, and CallCommand wraps a
 * whole exchange in a client of its own. Read and WaitClosed wait within a time limit: through the
 * socket's receive time-out on Windows, elsewhere by running an asynchronous read to completion on
 * the client's own io_context.
 */
#include "support/http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace testsupport {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpClient::Impl {
  asio::io_context ioc;
  // Built from ioc, so ioc must stay declared above it: it is then constructed first and destroyed
  // last.
  beast::tcp_stream stream{ioc};
  // Kept between calls to Read, since one socket read may bring in bytes past the current
  // response; they belong to the next one.
  beast::flat_buffer buffer;
};

#ifdef _WIN32
namespace {
void SetReceiveTimeout(tcp::socket& s, std::chrono::seconds timeout) {
  // The option takes milliseconds, so 60 seconds becomes 60000; 0 would mean no limit at all.
  const DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(timeout).count());
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
               sizeof ms);
}
}  // namespace
#endif

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
HttpClient::~HttpClient() = default;

base::Status HttpClient::Connect(const std::string& host, std::uint16_t port,
                                 const std::string& source) {
  beast::error_code ec;
  // make_address resolves no names: host must be a numeric address, and other text throws instead
  // of giving a failed Status.
  const tcp::endpoint server(asio::ip::make_address(host), port);
  if (!source.empty()) {
    auto& s = impl_->stream.socket();
    // bind needs an open socket, so it is opened here with the server's protocol; source must be
    // of the same address family. Port 0 leaves the local port to the system.
    s.open(server.protocol(), ec);
    if (!ec) s.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
    if (ec) return base::Fail("bind " + source + ": " + ec.message());
  }
  impl_->stream.socket().connect(server, ec);
  if (ec) return base::Fail("connect: " + ec.message());
  return base::Ok();
}

base::Status HttpClient::SendRaw(const std::string& bytes) {
  beast::error_code ec;
  asio::write(impl_->stream.socket(), asio::buffer(bytes), ec);
  if (ec) return base::Fail("write: " + ec.message());
  return base::Ok();
}

base::Result<HttpResponse> HttpClient::Read(std::chrono::seconds timeout) {
  http::response_parser<http::string_body> parser;
  // Replaces Beast's much smaller default with 1 GiB, so large answers can be read; a longer body
  // makes the read fail.
  parser.body_limit(1 << 30);
  beast::error_code result = asio::error::would_block;
#ifdef _WIN32
  // A blocking read bounded by the socket's receive time-out, without
  // Asio's Windows timers (they run on a thread of their own; under Wine a
  // test program that made many short-lived clients once crashed in them).
  SetReceiveTimeout(impl_->stream.socket(), timeout);
  http::read(impl_->stream.socket(), impl_->buffer, parser, result);
#else
  // When this expires, Beast closes the socket and the read ends with a time-out error, so the
  // connection is of no use afterwards.
  impl_->stream.expires_after(timeout);
  http::async_read(impl_->stream, impl_->buffer, parser,
                   [&](beast::error_code ec, size_t) { result = ec; });
  // run() leaves the context stopped once its work is done. Without restart, a second Read would
  // return at once with result still would_block.
  impl_->ioc.restart();
  impl_->ioc.run();
#endif
  if (result) return base::Fail("read: " + result.message());
  auto& res = parser.get();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A header that occurs twice keeps only its last value.
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  out.keep_alive = res.keep_alive();
  return out;
}

base::Result<HttpResponse> HttpClient::Post(const std::string& path,
                                            const std::string& authorization,
                                            const std::string& body) {
  if (auto s = SendRaw(PostRequest(path, authorization, body)); !s) return base::Fail(s.error());
  return Read();
}

base::Status HttpClient::ShutdownSending() {
  beast::error_code ec;
  impl_->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return base::Fail("shutdown: " + ec.message());
  return base::Ok();
}

void HttpClient::Reset() {
  beast::error_code ec;
  impl_->stream.socket().set_option(asio::socket_base::linger(true, 0), ec);
  impl_->stream.socket().close(ec);
}

// Tries to read a single byte. End of stream or a reset counts as closed; a time-out gives false,
// and so does arriving data, whose first byte is then consumed.
bool HttpClient::WaitClosed(std::chrono::seconds timeout) {
  char c;
  beast::error_code result = asio::error::would_block;
#ifdef _WIN32
  SetReceiveTimeout(impl_->stream.socket(), timeout);
  impl_->stream.socket().read_some(asio::buffer(&c, 1), result);
#else
  impl_->stream.expires_after(timeout);
  impl_->stream.async_read_some(asio::buffer(&c, 1),
                                [&](beast::error_code ec, size_t) { result = ec; });
  impl_->ioc.restart();
  impl_->ioc.run();
#endif
  return result == asio::error::eof || result == asio::error::connection_reset;
}

std::string PostRequest(const std::string& path, const std::string& authorization,
                        const std::string& body, bool keep_alive) {
  std::string r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) r += "Authorization: " + authorization + "\r\n";
  r += "Content-Type: application/json\r\n";
  // Counts bytes, not characters: the body {"a":1} gives 7.
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keep_alive) r += "Connection: close\r\n";
  r += "\r\n" + body;
  return r;
}

base::Result<CommandAnswer> CallCommand(std::uint16_t port, const std::string& token,
                                        const std::string& command,
                                        const base::json::Object& params,
                                        const std::string& payload) {
  base::json::Object body{{"params", params}};
  if (!payload.empty()) body.emplace("payload", payload);
  HttpClient c;
  if (auto s = c.Connect("127.0.0.1", port); !s) return base::Fail(s.error());
  auto r = c.Post("/commands/" + command, "Bearer " + token, base::json::Encode(body));
  if (!r) return base::Fail(r.error());
  auto env = base::json::Parse(r->body);
  // The failure text carries status and body, so a failing test shows what the server said.
  if (r->status != 200 || !env || !env->is_object()) {
    return base::Fail("status " + std::to_string(r->status) + ": " + r->body);
  }
  const auto& o = env->as_object();
  CommandAnswer a;
  if (auto it = o.find("output"); it != o.end()) a.output = it->second;
  // An error that is not a string is passed over, leaving a.error empty.
  if (auto it = o.find("error"); it != o.end() && it->second.is_string())
    a.error = it->second.as_string();
  if (auto it = o.find("job"); it != o.end()) a.job = it->second;
  return a;
}

std::uint16_t FreePort() {
  asio::io_context ioc;
  // Binding to port 0 makes the system pick an unused port; the acceptor closes on return, which
  // frees it for the caller's server.
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace testsupport

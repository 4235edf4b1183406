// A small blocking HTTP/1.1 client for tests: one TCP connection, requests
// written as given (so tests can send malformed ones), responses parsed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace testsupport {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool keep_alive = true;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // source: the local address to connect from (another loopback address,
  // to stand for another peer); empty: the system's choice.
  base::Status Connect(const std::string& host, std::uint16_t port, const std::string& source = "");
  // Writes raw bytes as they are.
  base::Status SendRaw(const std::string& bytes);
  // Reads one response; fails when the connection closes first, or when
  // nothing arrives within timeout (a guard against a hung test, not a
  // measurement).
  base::Result<HttpResponse> Read(std::chrono::seconds timeout = std::chrono::seconds(60));
  // POST path with the given Authorization value (none when empty) and body.
  base::Result<HttpResponse> Post(const std::string& path, const std::string& authorization,
                                  const std::string& body);
  // Shuts the sending side (shutdown(SHUT_WR), as `nc -N` does): the
  // server reads the end of stream; this side still reads.
  base::Status ShutdownSending();
  // Ends the connection with a reset (a close with a zero linger).
  void Reset();
  // True when the server has closed the connection (reads end of stream).
  bool WaitClosed(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request with a Content-Length, as a client library would send it.
std::string PostRequest(const std::string& path, const std::string& authorization,
                        const std::string& body, bool keep_alive = true);

// What a command answered: the envelope's output, and its error ("" when
// there is none).
struct CommandAnswer {
  base::json::Value output;
  std::string error;
  // The envelope's "job" ({"id":N,"state":"..."}), when it has one.
  std::optional<base::json::Value> job;
};

// Runs a command on the hub at 127.0.0.1:port over a new connection, as the
// web service does: bearer token, params, and the payload when not empty.
// Fails when the request fails, the status is not 200 or the body is not an
// envelope.
base::Result<CommandAnswer> CallCommand(std::uint16_t port, const std::string& token,
                                        const std::string& command,
                                        const base::json::Object& params,
                                        const std::string& payload = "");

// A loopback port that nothing listened on a moment ago.
std::uint16_t FreePort();

}  // namespace testsupport

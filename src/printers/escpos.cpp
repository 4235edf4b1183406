#include "printers/escpos.h"

#include "printers/device_file.h"
#include "printers/net.h"

namespace printers {
namespace {

// The path as shown in an error: a NUL character is written as \x00.
std::string Shown(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\0') out += "\\x00";
    else out += c;
  }
  return out;
}

}  // namespace

Status WriteDeviceFile(const std::string& path, std::string_view data,
                       std::chrono::milliseconds timeout) {
  // A NUL would end the name early and write to a different file.
  if (path.find('\0') != std::string::npos) {
    return base::Fail("open " + Shown(path) + ": invalid argument (NUL character in path)");
  }
  return WriteDevicePath(path, data, timeout);
}

Status SendTCP(const std::string& address, std::string_view data, std::chrono::milliseconds timeout,
               bool* connected) {
  auto conn = DialTCP(address, timeout);
  if (!conn) return base::Fail(conn.error());
  if (connected) *connected = true;
  Status st = conn->Write(data);
  conn->Close();
  return st;
}

EscposRoutes EscposRoutes::Default() {
  EscposRoutes r;
  r.spooler = &PlatformSpooler();
  r.probe = &PlatformSpoolerProbe();
  r.pause = SleepPause;
  r.smb = [](const config::SMBPrinterInfo& info, std::string_view data, JobTrace* trace) {
    return PrintViaSMB(info, data, trace);
  };
  return r;
}

Result<std::string> PrintEscpos(const Destination& destination, std::string_view data,
                                const EscposRoutes& routes, std::chrono::seconds wait,
                                JobTrace* trace) {
  JobTrace unused;
  if (!trace) trace = &unused;

  Status st = base::Ok();
  bool answered = false;  // a socket printer answered the status after the job
  switch (destination.kind) {
    case Destination::Kind::Device:
    case Destination::Kind::Path:
      st = WriteDeviceFile(destination.path, data);
      // WriteDevicePath's "open PATH: ..." comes before any byte is written.
      trace->nothing_sent = !st && st.error().text().starts_with("open ");
      break;
    case Destination::Kind::Socket: {
      bool connected = false;
      st = wait.count() > 0
               ? SendTCPChecked(destination.address, data, kConnectTimeout, &answered, &connected)
               : SendTCP(destination.address, data, kConnectTimeout, &connected);
      trace->nothing_sent = !st && !connected;
      break;
    }
    case Destination::Kind::SMB: return routes.smb(destination.smb, data, trace);
    case Destination::Kind::Spooler:
      if (wait.count() > 0) {
        return SystemPrintRawAndFollow(*routes.spooler, *routes.probe, destination.queue, data,
                                       wait, routes.pause, trace);
      }
      SpooledJob job;
      auto sent = SystemPrintRaw(*routes.spooler, destination.queue, data, &job);
      if (sent) trace->spooler_job_id = job.id;
      // Refused before a document was begun (no such printer): nothing sent.
      trace->nothing_sent = !sent && !job.started;
      return sent;
  }
  if (!st) return base::Fail(st.error());
  // A socket printer asked after the write answered that it is fine.
  trace->confirmed = answered;
  return std::string("Sent");
}

Result<std::string> PrintEscpos(const Destination& destination, std::string_view data,
                                std::chrono::seconds wait, JobTrace* trace) {
  static const EscposRoutes routes = EscposRoutes::Default();
  return PrintEscpos(destination, data, routes, wait, trace);
}

}  // namespace printers

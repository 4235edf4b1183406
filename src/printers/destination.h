// Where one job's bytes go: a record resolved by the caller from the
// settings it has already read, handed to a back-end that does no lookup of
// its own.
//
// Contract:
//  - A Destination is a plain value: copyable, no handles, no store. It is
//    valid for as long as the caller keeps it; back-ends never reread the
//    settings to complete or check it, so a printer removed from the file
//    after the record was made is still printed on by that one job.
//  - kind says which of the fields below is meaningful; the others are
//    empty. Exactly one route per record:
//      Socket   address: "IP:Port" exactly as dialled (an IPv6 address only
//               works when stored with its brackets; no brackets are added).
//      Device   path: a socket printer's Dev, written as a file (created
//               0644 or truncated).
//      SMB      smb: the SMB printer's entry as stored, password included;
//               the record must never be logged or answered whole.
//      Path     path: a printer name that is itself an absolute path.
//      Spooler  queue: the spooler's printer name; "" means the system's
//               default printer.
//  - name is the name the route was chosen by (after alias and Device
//    replacement), kept for messages; it decides nothing.
//  - Made by RouteReceipt (below) from a read configuration (or none, when
//    the file could not be read: then only Path and Spooler are possible).
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace printers {

struct Destination {
  // The same roads, by the same names, as a job's record keeps them
  // (jobs::Road).
  enum class Kind { Socket, Device, SMB, Path, Spooler };

  Kind kind = Kind::Spooler;
  std::string name;
  std::string address;         // Socket
  std::string path;            // Device, Path
  config::SMBPrinterInfo smb;  // SMB
  std::string queue;           // Spooler

  friend bool operator==(const Destination&, const Destination&) = default;
};

// "socket", "device", "smb", "path", "spooler": the kind in lower-case
// words, fit for a log attribute or an answer.
constexpr std::string_view KindName(Destination::Kind kind) {
  switch (kind) {
    case Destination::Kind::Socket: return "socket";
    case Destination::Kind::Device: return "device";
    case Destination::Kind::SMB: return "smb";
    case Destination::Kind::Path: return "path";
    case Destination::Kind::Spooler: return "spooler";
  }
  return "spooler";
}

// The device a record leads to, in words without a password:
// "127.0.0.1:9100", "/dev/usb/lp0", "SERVER/SHARE", "QUEUE" ("" for the
// default printer).
inline std::string Place(const Destination& d) {
  switch (d.kind) {
    case Destination::Kind::Socket: return d.address;
    case Destination::Kind::Device:
    case Destination::Kind::Path: return d.path;
    case Destination::Kind::SMB: return d.smb.Server + "/" + d.smb.Share;
    case Destination::Kind::Spooler: return d.queue;
  }
  return {};
}

// The queue of the device a record leads to, for jobs that must not
// overlap: "socket 127.0.0.1:9100", "device /dev/usb/lp0", "smb SERVER/SHARE",
// "path /file", "spooler QUEUE" ("spooler " for the default printer). Two
// names of one device give one key; no password is in it.
inline std::string QueueKey(const Destination& d) {
  return std::string(KindName(d.kind)) + ' ' + Place(d);
}

// The route of a receipt job for printer, chosen from cfg (the caller's one
// read of the settings; nullptr when it could not be read, which finds no
// configured printer):
//  1. a socket printer of that exact name: Device when its Dev is set
//     (whatever IP and Port hold), else Socket at "IP:Port";
//  2. an SMB printer of that name: SMB with its entry;
//  3. a name that is an absolute file path (IsAbsolutePath): File;
//  4. anything else, the empty name included: Spooler (empty: the default
//     printer).
// Names match exactly, letter case included; the order is the tie-break.
Destination RouteReceipt(const config::ConfigData* cfg, const std::string& printer);

// True for "C:\x" and "C:/x" (a drive letter, a colon and a separator) and
// for anything beginning with two separators ("\\server\share",
// "\\.\COM3"); '\' and '/' both separate. "C:x", "\x" and "/x" are not.
bool IsAbsoluteWindowsPath(std::string_view path);

// Whether a printer name that is no configured printer names a file: an
// absolute path by the Windows rules on every platform, and outside Windows
// also a name beginning with '/' (CUPS queue names cannot hold a '/', so no
// queue is hidden by this).
bool IsAbsolutePath(std::string_view path);

}  // namespace printers

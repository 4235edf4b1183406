/*
 * Turns a printer name into the record, type and destination a command works with, all from the
 * one ConfigData the caller passes in. ResolvePrinter takes the alias step, looks the result up
 * among the active printers and picks a destination by type; a miss goes to Unknown, which words
 * the error. PrinterQueueKey builds on the same result, so the key follows the same resolution,
 * and a failed lookup still yields a key.
 */
#include "commands/resolve_printer.h"

#include <cctype>

#include "base/log.h"

namespace commands {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, and a byte above 127 is negative
  // where char is signed, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Why name, resolved to printer, is not a printer that print can use.
base::Error Unknown(const config::ConfigData& cfg, const std::string& name,
                    const std::string& printer) {
  std::string text = "unknown printer " + base::log::Quote(name);
  if (printer != name) text += " (an alias of " + base::log::Quote(printer) + ")";
  // A socket or SMB printer is added first and made active by its type.
  if (cfg.SocketPrinters.contains(printer) || cfg.SMBPrinters.contains(printer))
    return base::Error(text + ": not an active printer; set its type first",
                       base::ErrorKind::kUnknownPrinter);
  text += ": no such printer";
  // A name that print takes and that differs only in letter case is the
  // likely meaning.
  const std::string lower = Lower(printer);
  // Returns a pointer to the key inside cfg's map, valid as long as cfg is. The exact name is
  // skipped: with Loop -> POS, where POS is itself only an alias, the hint must not offer the
  // "POS" that has just failed.
  const auto like = [&](const auto& names) -> const std::string* {
    for (const auto& entry : names) {
      if (entry.first != printer && Lower(entry.first) == lower) return &entry.first;
    }
    return nullptr;
  };
  const std::string* near = like(cfg.ActivePrinters);
  // Aliases are searched only when no active printer matches, so a printer wins over an alias of
  // like spelling.
  if (near == nullptr) near = like(cfg.PrinterAliases);
  if (near != nullptr) text += " (did you mean " + base::log::Quote(*near) + "?)";
  return base::Error(text, base::ErrorKind::kUnknownPrinter);
}

}  // namespace

base::Result<ResolvedPrinter> ResolvePrinter(const config::ConfigData& cfg,
                                             const std::string& name) {
  ResolvedPrinter p;
  p.name = config::ResolvePrinterAlias(cfg, name);
  const auto found = cfg.ActivePrinters.find(p.name);
  if (found == cfg.ActivePrinters.end()) return base::Fail(Unknown(cfg, name, p.name));
  p.info = found->second;
  // Stored types keep the case they were written in; the comparisons below and those of callers
  // rely on this lowered copy.
  p.type = Lower(p.info.Type);
  const std::string& device = p.info.Device.empty() ? p.name : p.info.Device;
  if (p.type == "a4") {
    p.destination = printers::Destination{.kind = printers::Destination::Kind::Spooler,
                                          .name = device,
                                          .queue = device};
  } else if (p.type == "receipt") {
    p.destination = printers::RouteReceipt(&cfg, device);
  }
  return p;
}

base::Result<std::string> LabelModel(const config::PrinterInfo& info) {
  if (info.Model.empty())
    return base::Fail("missing model for label printer", base::ErrorKind::kInvalidParameter);
  const std::size_t bar = info.Model.find('|');
  if (bar == std::string::npos)
    return base::Fail("invalid model format, expected Class|Model",
                      base::ErrorKind::kInvalidParameter);
  // "QL|QL-820NWB" gives "QL-820NWB". A bar at the very end gives an empty model and no error,
  // since substr accepts a start equal to the length.
  return info.Model.substr(bar + 1);
}

std::string PrinterQueueKey(const config::ConfigData& cfg, const std::string& name) {
  return PrinterQueueKey(ResolvePrinter(cfg, name), name);
}

std::string PrinterQueueKey(const base::Result<ResolvedPrinter>& p, const std::string& name) {
  if (p && p->destination) return printers::QueueKey(*p->destination);
  // The key holds the whole Model with its class, as in "label QL|QL-820NWB", so printers with the
  // same Model text share a key.
  if (p && p->type == "label") return "label " + p->info.Model;
  return "printer " + (p ? p->name : name);
}

}  // namespace commands

#include "commands/resolve_printer.h"

#include <cctype>

namespace commands {

base::Result<ResolvedPrinter> ResolvePrinter(const config::ConfigData& cfg,
                                             const std::string& name) {
  ResolvedPrinter p;
  p.name = config::ResolvePrinterAlias(cfg, name);
  const auto found = cfg.ActivePrinters.find(p.name);
  if (found == cfg.ActivePrinters.end()) return base::Fail("unknown printer");
  p.info = found->second;
  p.type = p.info.Type;
  for (char& c : p.type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

std::string PrinterQueueKey(const config::ConfigData& cfg, const std::string& name) {
  auto p = ResolvePrinter(cfg, name);
  if (p && p->destination) return printers::QueueKey(*p->destination);
  if (p && p->type == "label") return "label " + p->info.Model;
  return "printer " + (p ? p->name : name);
}

}  // namespace commands

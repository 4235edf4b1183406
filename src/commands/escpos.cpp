/*
 * Builds the escpos command and registers it with the real receipt back-end. A request passes its
 * checks first, then the settings are read and the printer name is routed to a destination, and
 * the content goes there. The print function is a parameter, so the command can be built around
 * another one.
 */
#include "commands/escpos.h"

#include "commands/commands.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "printers/escpos.h"

namespace commands {

hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print) {
  hub::CommandMeta meta;
  meta.Params = std::vector<std::string>{"printer", "content", "wait"};
  // store is held by reference and must outlive the returned entry.
  meta.Fn = [&store, print = std::move(print)](const hub::Params& params,
                                               const std::string& payload) -> hub::Outcome {
    std::string content = ParamStr(params, "content");
    if (content.empty()) content = payload;
    if (content.empty()) return Missing("missing required parameter: content");
    const auto wait = ParamWait(params);
    if (!wait) return hub::Outcome::Fail(wait.error());
    const auto cfg = store.Read();
    return Printed(print(printers::RouteReceipt(cfg ? &*cfg : nullptr, ParamStr(params, "printer")),
                         content, *wait));
  };
  // Routes the name just as Fn does, so jobs for one device get the same key whatever name they
  // used.
  meta.Queue = [&store](const hub::Params& params) {
    const std::string printer = ParamStr(params, "printer");
    const auto cfg = store.Read();
    return hub::JobQueue{printers::QueueKey(printers::RouteReceipt(cfg ? &*cfg : nullptr, printer)),
                         printer};
  };
  return meta;
}

void RegisterEscpos(hub::Hub& hub, config::Store& store) {
  hub.Register("escpos",
               EscposCommand(store, [](const printers::Destination& destination,
                                       const std::string& content, std::chrono::seconds wait) {
                 return printers::PrintEscpos(destination, content, wait);
               }));
}

}  // namespace commands

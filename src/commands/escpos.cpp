#include "commands/escpos.h"

#include "commands/commands.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "printers/escpos.h"

namespace commands {

hub::CommandMeta escposCommand(EscposPrintFn print) {
  hub::CommandMeta meta;
  meta.Params = std::vector<std::string>{"printer", "content"};
  meta.Fn = [print = std::move(print)](const hub::Params& params,
                                       const std::string& payload) -> hub::Outcome {
    std::string content = paramStr(params, "content");
    if (content.empty()) content = payload;
    if (content.empty()) return hub::Outcome::Fail("missing required parameter: content");
    const std::string printer = paramStr(params, "printer");
    return Printed(print(printer, content));
  };
  return meta;
}

void registerEscpos(hub::Hub& hub) {
  hub.Register("escpos", escposCommand([](const std::string& printer, const std::string& content) {
                 return printers::PrintEscpos(printer, content);
               }));
}

}  // namespace commands

#include "commands/commands.h"

namespace commands {

void RegisterAll(hub::Hub& hub) {
  registerInfo(hub);
  registerPrinterMgmt(hub);
  registerPrint(hub);
  registerEscpos(hub);
  registerScan(hub);
}

// The groups are filled in as their back-ends arrive.
void registerInfo(hub::Hub&) {}
void registerPrinterMgmt(hub::Hub&) {}

}  // namespace commands

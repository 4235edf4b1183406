// The command set: every operation the hub offers to its web service.
#pragma once

#include "hub/hub.h"

namespace commands {

// Registers the five command groups on hub, in table order: information,
// printer management, print, escpos, scan. Calling it again replaces the
// entries with equal ones (the window does so before it restarts serving).
// Must not run while requests are being served.
void RegisterAll(hub::Hub& hub);

void registerInfo(hub::Hub& hub);
void registerPrinterMgmt(hub::Hub& hub);
void registerPrint(hub::Hub& hub);
void registerEscpos(hub::Hub& hub);
void registerScan(hub::Hub& hub);

}  // namespace commands

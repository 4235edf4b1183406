#include "commands/commands.h"

namespace commands {

void registerScan(hub::Hub&) {}

}  // namespace commands

#include "commands/commands.h"

namespace commands {

void registerPrint(hub::Hub&) {}

}  // namespace commands

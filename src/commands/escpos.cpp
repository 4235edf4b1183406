#include "commands/commands.h"

namespace commands {

void registerEscpos(hub::Hub&) {}

}  // namespace commands

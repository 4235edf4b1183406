/*
 * Supplies the scanner program's name for POSIX systems, without a directory.
 */
#include "commands/scan.h"

namespace commands {

const char* ScannerProgram() { return "scanimage"; }

}  // namespace commands

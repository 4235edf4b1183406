// The scan command: one scan through SANE's scanimage (scanimage.exe on
// Windows), its image returned as base64.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/process.h"
#include "hub/hub.h"

namespace commands {

// Runs the scanner program with the given arguments, standard output and
// standard error apart.
using ScanRunner = std::function<base::Result<base::process::Exit>(
    const std::string& program, const std::vector<std::string>& args)>;

// The scanner program's name on this platform.
const char* ScannerProgram();

// The registry entry of scan: declared parameters device and fmt. Runs the
// program with "--format=FMT" (png when fmt is empty) and, when device is
// set, "--device=DEVICE", each one argument; answers the image as standard
// base64 without line breaks, or the program's standard error with
// "scanning failed", or "scanimage command not found or failed: %w" when the
// program cannot start.
hub::CommandMeta ScanCommand(ScanRunner run);

}  // namespace commands

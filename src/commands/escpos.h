// The escpos command: receipt bytes straight to the receipt back-end.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "hub/hub.h"

namespace commands {

// The receipt back-end as the command calls it: printer name and base64
// content in, result text and error out.
using EscposPrintFn =
    std::function<base::Result<std::string>(const std::string& printer, const std::string& content)>;

// The command's registry entry: declared parameters printer and content;
// content falls back to the payload; the back-end's text is the output,
// also next to its error ("" then).
hub::CommandMeta escposCommand(EscposPrintFn print);

}  // namespace commands

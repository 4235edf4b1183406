// The escpos command: receipt bytes straight to the receipt back-end.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "hub/hub.h"
#include "printers/destination.h"

namespace commands {

// The receipt back-end as the command calls it: where the bytes go, the
// base64 content and the wait for the outcome (0: none) in, result text and
// error out.
using EscposPrintFn =
    std::function<base::Result<std::string>(const printers::Destination& destination,
                                            const std::string& content, std::chrono::seconds wait)>;

// The command's registry entry: declared parameters printer, content and
// wait; content falls back to the payload; a wait that does not read
// (ParamWait) fails before anything is printed. The printer parameter is routed as a
// receipt printer's name (printers::RouteReceipt) over one read of store;
// an unreadable store routes as if it held no printers. The back-end's
// text is the output, also next to its error ("" then).
hub::CommandMeta EscposCommand(config::Store& store, EscposPrintFn print);

}  // namespace commands

// The desktop window of the hub.
#pragma once

#include <cstdint>
#include <string>

#include "hub/hub.h"

namespace gui {

// Builds the window on the calling thread (which becomes the UI thread),
// installs its theme and log view as the process-wide log sink, checks the
// credentials shortly after start (asking for missing ones), starts the
// command server on host and port, and returns when the window has been
// closed, with the server shut down: 0. When no window can be opened (no
// display) it says so on standard error, with how to run headless, and
// returns 1. When another hub's window is open in this desktop session
// (SessionClaim) it brings that window to the front instead, logs "Hub
// already running in this session" and returns 0 without serving. Called
// once; h must outlive it.
int Run(hub::Hub& h, const std::string& host, std::int64_t port);

}  // namespace gui

// The desktop window of the hub.
#pragma once

#include <cstdint>
#include <string>

#include "broker/service.h"
#include "hub/hub.h"

namespace gui {

// Builds the window on the calling thread (which becomes the UI thread),
// installs its theme and log view as the process-wide log sink, checks the
// credentials shortly after start (asking for missing ones), starts the
// command server on host and port, and returns when the window has been
// closed, with the server shut down: 0. When no window can be opened (no
// display) it says so on standard error, with how to run headless, and
// returns 1. Called once; h must outlive it. fleet, when given, is the
// fleet connection: started with the server once the credentials are known,
// shown in the status row and the Settings tab, restarted from there.
int Run(hub::Hub& h, const std::string& host, std::int64_t port, broker::Service* fleet = nullptr);

}  // namespace gui

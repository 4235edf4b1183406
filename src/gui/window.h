// The desktop window of the hub.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "broker/status.h"
#include "hub/hub.h"

namespace gui {

// The fleet connection as the window drives it (broker::Service), each
// callable from any thread; all unset in a build without it.
struct Fleet {
  std::function<broker::Status()> status;
  std::function<void()> restart;
  std::function<void(hub::Hub&)> register_commands;
};

// Builds the window on the calling thread (which becomes the UI thread),
// installs its theme and log view as the process-wide log sink, checks the
// credentials shortly after start (asking for missing ones), starts the
// command server on host and port, and returns when the window has been
// closed, with the server shut down: 0. When no window can be opened (no
// display) it says so on standard error, with how to run headless, and
// returns 1. When another hub's window is open in this desktop session
// (SessionClaim) it brings that window to the front instead, logs "Hub
// already running in this session" and returns 0 without serving. Called
// once; h must outlive it. The fleet connection starts with the server,
// once the credentials (which name its topics) are known, after its
// commands are registered; the status row and the Settings tab show it,
// and the Settings tab restarts it.
int Run(hub::Hub& h, const std::string& host, std::int64_t port, Fleet fleet = {});

}  // namespace gui

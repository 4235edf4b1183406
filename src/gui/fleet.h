// The fleet connection in the window: its words in the status row, and its
// section of the Settings tab (broker URL and user, the password stored as
// the credentials are and never shown), as plain state and actions. UI
// thread, except where noted.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "broker/status.h"
#include "config/config.h"
#include "gui/dialogs.h"

namespace gui {

// "Broker: off", "Broker: off (WHY)" for settings it cannot use,
// "Broker: connecting to ADDR", "Broker: connected to ADDR"; ADDR is the
// node in use, followed by the session the broker granted ("(session
// present)") and the reason of its last DISCONNECT, when known.
std::string BrokerStatusText(const broker::Status& s);

class FleetPanel {
 public:
  FleetPanel(config::Store& store, Dialogs& dialogs);
  // Waits for an Apply's reconnect still under way.
  ~FleetPanel();
  FleetPanel(const FleetPanel&) = delete;
  FleetPanel& operator=(const FleetPanel&) = delete;

  // The connection's status (any thread) and its restart with the stored
  // settings (run on a thread of the panel's own, since ending the old
  // connection waits for the network). Unset: the window has no connection
  // and shows it off.
  std::function<broker::Status()> status;
  std::function<void()> restart;

  // Filled from the store when the panel is made; the password field starts
  // empty, and left empty keeps the stored password.
  std::string urlEntry;
  std::string userEntry;
  std::string passwordEntry;
  // What the status row and the section show; set by Show.
  std::string statusText = "Broker: off";
  std::string lastError;
  bool connected = false;

  // The status now, from any thread.
  broker::Status Current() const;
  // Takes a status (UI thread).
  void Show(const broker::Status& s);
  // Stores the URL, the user and a typed password (the password field is
  // then emptied), then reconnects; a store failure is shown as an error
  // and nothing reconnects.
  void Apply();
  // Reconnects with what is stored now (restart, on the panel's thread),
  // as after new credentials, which name the connection's topics.
  void Reconnect();

 private:
  config::Store& store_;
  Dialogs& dialogs_;
  std::jthread restarting_;
};

}  // namespace gui

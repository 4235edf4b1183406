/*
 * Turns a broker status into the window's words and lets the user change the stored connection.
 * Show copies a status into plain fields that the header draws from. Apply writes the entries to
 * the store and, only when that succeeds, goes on to Reconnect, which runs the restart callback on
 * the panel's own thread.
 */
#include "gui/fleet.h"

namespace gui {

std::string BrokerStatusText(const broker::Status& s) {
  // Carries its leading "; " to follow the session; the connecting case has none before it and
  // drops those two characters with substr(2).
  const std::string last = s.last_disconnect.empty() ? ""
                                                     : "; last disconnect: " + s.last_disconnect;
  switch (s.state) {
    case broker::Status::kConnected:
      return "Broker: connected to " + s.broker +
             (s.session.empty() ? "" : " (session " + s.session + last + ")");
    case broker::Status::kConnecting:
      return "Broker: connecting to " + s.broker +
             (last.empty() ? "" : " (" + last.substr(2) + ")");
    case broker::Status::kOff: break;
  }
  return s.last_error.empty() ? "Broker: off" : "Broker: off (" + s.last_error + ")";
}

FleetPanel::FleetPanel(config::Store& store, Dialogs& dialogs) : store_(store), dialogs_(dialogs) {
  config::BrokerSettings b = store.GetBrokerSettings();
  urlEntry = b.URL;
  userEntry = b.User;
}

FleetPanel::~FleetPanel() = default;

broker::Status FleetPanel::Current() const { return status ? status() : broker::Status{}; }

void FleetPanel::Show(const broker::Status& s) {
  statusText = BrokerStatusText(s);
  lastError = s.last_error;
  connected = s.state == broker::Status::kConnected;
}

void FleetPanel::Apply() {
  std::optional<std::string> password;
  if (!passwordEntry.empty()) password = passwordEntry;
  base::Status st = store_.SetBrokerSettings(urlEntry, userEntry, password);
  if (!st) {
    dialogs_.ShowError(st.error().text());
    return;
  }
  passwordEntry.clear();
  Reconnect();
}

void FleetPanel::Reconnect() {
  if (!restart) return;
  // Joining first keeps restarts one at a time; the caller waits here while an earlier one runs.
  if (restarting_.joinable()) restarting_.join();
  restarting_ = std::jthread([fn = restart] { fn(); });
}

}  // namespace gui

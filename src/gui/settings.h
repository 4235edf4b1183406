// The Settings tab (server binding, start, stop, Apply & Restart, Update
// Credentials) and the credentials dialogs, as plain state and actions that
// the drawing code shows and calls. UI thread only; srvMu is taken only for
// the moment of asking whether the server runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "config/config.h"
#include "gui/dialogs.h"
#include "gui/servercontrol.h"
#include "hub/hub.h"

namespace gui {

using base::TrimSpace;
// A signed decimal integer with an optional leading + or -, nothing else,
// within 64 bits; nullopt otherwise.
std::optional<std::int64_t> ParseInt(std::string_view s);

class SettingsTab {
 public:
  SettingsTab(ServerControl& server, hub::Hub& h, config::Store& store, Dialogs& dialogs);

  // The entries, filled once from currentHost and currentPort.
  std::string hostEntry;
  std::string portEntry;
  bool startEnabled = true;
  bool stopEnabled = false;

  // Sets startEnabled and stopEnabled from `running`.
  void UpdateBtnState();
  // Start Server: takes the trimmed host (may be empty) and, when it parses,
  // the port, whatever its value; then starts.
  void OnStart();
  // Stop Server: while print jobs wait for their printers (jobsWaiting),
  // which a stop drops, asks first.
  void OnStop();
  // The print jobs waiting for their printers now; unset: none.
  std::function<std::size_t()> jobsWaiting;
  // Checks the fields ("valid IP and port (1-65535) required"), stops a
  // running server, takes the new binding and starts.
  void ApplyAndRestart();
  void OnUpdateCredentials();

  // The web origins whose pages may call the hub from a browser, apart by
  // commas or spaces: filled from the settings file; Save Origins checks
  // them (config::ParseOrigins) and stores them, or shows why not. The
  // note says which origins apply, and when HUB_ALLOWED_ORIGINS overrides
  // the file.
  std::string originsEntry;
  std::string originsNote;
  void SaveOrigins();
  // Called once Update Credentials has stored new ones (the fleet
  // connection's topics are named by them). Unset: nothing.
  std::function<void()> credentialsSaved;

 private:
  ServerControl& server_;
  hub::Hub& h_;
  config::Store& store_;
  Dialogs& dialogs_;
  void NoteOrigins();
};

// The start-up dialog "Credentials Required", pre-filled from the store.
// callback(true) once three non-empty values are stored; callback(false) on
// Cancel, and after the error dialog when a field is empty or the store
// fails (nothing is then reported as saved).
void EnsureCredentials(Dialogs& dialogs, config::Store& store,
                       std::function<void(bool ok)> callback);

// The dialog "Update Credentials", pre-filled from the store. Save with
// three non-empty values stores them, sets the hub's identity and calls
// saved (when set); the server is not restarted. Both credentials dialogs
// say above their fields which credentials the environment sets, since
// those override the file.
void ShowUpdateCredentialsDialog(Dialogs& dialogs, config::Store& store, hub::Hub& h,
                                 std::function<void()> saved = nullptr);

}  // namespace gui

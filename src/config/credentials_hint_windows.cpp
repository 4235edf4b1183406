#include "config/credentials_hint.h"

namespace config {

// Windows has no service file for the hub: a headless hub.exe (a scheduled
// task) takes its credentials from the account's environment or from the
// settings file that the window's Settings tab writes.
std::string_view CredentialsHintWithoutTerminal() {
  return "Set them as environment variables (COMPANY_SLUG, HUB_ID, HUB_TOKEN) of the account the "
         "hub runs as, or in the window: start hub.exe with -show-gui (the Start-menu shortcut "
         "\"Varend Hub\") and enter them on its Settings tab.\n";
}

}  // namespace config

#include "config/credentials_hint.h"

namespace config {

// The package's systemd unit reads this file (packaging/varend-hub.env).
std::string_view CredentialsHintWithoutTerminal() {
  return "Set them in the service's environment file, /etc/varend-hub/varend-hub.env, then "
         "restart it: systemctl restart varend-hub\n";
}

}  // namespace config

// Where a user sets the hub's credentials, as a hub started without a
// terminal (a service, a scheduled task, the Run entry at sign-in) tells it
// when they are missing. Each platform says where its own users set them.
#pragma once

#include <string_view>

namespace config {

// One or two sentences with their closing line feed: on Linux the
// service's environment file and how to restart the service; on Windows
// the environment variables of the account and the window's Settings tab.
std::string_view CredentialsHintWithoutTerminal();

}  // namespace config

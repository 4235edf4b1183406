// What build of the hub this is.
#pragma once

#include <string_view>

namespace hub {

// The hub's version ("0.1.0"), as the package and the installer name it.
std::string_view Version();
// The platform the build is for: system and processor in lower case
// ("linux-x86_64", "windows-x86_64").
std::string_view Platform();

}  // namespace hub

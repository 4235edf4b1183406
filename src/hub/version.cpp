/*
 * Hands out HUB_VERSION and HUB_PLATFORM as string views, for callers to query at run time.
 */
#include "hub/version.h"

namespace hub {

std::string_view Version() { return HUB_VERSION; }
std::string_view Platform() { return HUB_PLATFORM; }

}  // namespace hub

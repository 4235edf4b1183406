#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "server/listen.h"

namespace server {
namespace {

// A hub that holds its port with SO_EXCLUSIVEADDRUSE makes a later bind of
// the same port fail with WSAEACCES, not WSAEADDRINUSE: both mean taken.
TEST(BindFoundAddressTaken, AccessDeniedMeansTakenOnWindows) {
  namespace e = boost::asio::error;
  struct {
    boost::system::error_code ec;
    bool taken;
  } cases[] = {
      {e::address_in_use, true},
      {e::access_denied, true},
      {e::connection_refused, false},
      {e::invalid_argument, false},
  };
  for (const auto& c : cases) EXPECT_EQ(BindFoundAddressTaken(c.ec), c.taken) << c.ec.message();
}

}  // namespace
}  // namespace server

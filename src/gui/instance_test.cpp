#include "gui/instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace gui {
namespace {

// The claim is the session's, not the process's: a second claim while the
// first is held is refused, even from the same process, and the session is
// free again once the first is released.
TEST(SessionClaim, SecondClaimIsRefusedUntilTheFirstIsReleased) {
  testsupport::TempDir home;
  // The POSIX lock lives under the state directory; point it at a fresh
  // one. (On Windows the mutex is the session's whatever the variables.)
  ::setenv("XDG_STATE_HOME", home.path().string().c_str(), 1);
  {
    std::optional<SessionClaim> first(SessionClaim::Take());
    ASSERT_TRUE(first->First());
    EXPECT_FALSE(SessionClaim::Take().First());
    EXPECT_FALSE(SessionClaim::Take().First());
    SessionClaim moved(std::move(*first));  // a moved claim is still held
    first.reset();
    EXPECT_FALSE(SessionClaim::Take().First());
  }
  EXPECT_TRUE(SessionClaim::Take().First());
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace gui

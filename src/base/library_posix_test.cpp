#include "base/library_posix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(LazyLibrary, FindsAFunctionOfALibraryItCanOpen) {
  const base::LazyLibrary libm("libm.so.6");
  auto* cosine = reinterpret_cast<double (*)(double)>(libm.Find("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(libm.Find("hub_no_such_function"), nullptr);
}

// A missing library: no symbols, and the stand-ins fail by value, the
// texts naming the library and why, so that a caller's error says it.
TEST(LazyLibrary, AMissingLibraryAnswersZeroAndNamesItself) {
  const base::LazyLibrary missing("libhub-no-such-library.so.0");
  EXPECT_EQ(missing.Find("anything"), nullptr);
  EXPECT_NE(missing.Error().find("cannot load libhub-no-such-library.so.0: "), std::string::npos)
      << missing.Error();
  EXPECT_EQ(std::string(base::Missing<const char*>(missing)), missing.Error());
  EXPECT_EQ(base::Missing<int>(missing), 0);
  EXPECT_EQ(base::Missing<void*>(missing), nullptr);
  base::Missing<void>(missing);
}

}  // namespace

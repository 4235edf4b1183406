#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ErrorTest, WrapPutsWordsBeforeCauseAndKeepsIt) {
  Error root("connection refused");
  Error mid = Error::Wrap("dial tcp 127.0.0.1:9", root);
  Error top = Error::Wrap("SMB connect failed", mid);
  EXPECT_EQ(top.text(), "SMB connect failed: dial tcp 127.0.0.1:9: connection refused");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->text(), "dial tcp 127.0.0.1:9: connection refused");
  EXPECT_EQ(top.root().text(), "connection refused");
  EXPECT_EQ(root.cause(), nullptr);
  EXPECT_EQ(&root.root(), &root);

  Error dashed = Error::WithCause("windows print failed: x \u2013 " + mid.text(), mid);
  ASSERT_NE(dashed.cause(), nullptr);
  EXPECT_EQ(dashed.root().text(), "connection refused");
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return Fail("odd");
    return x / 2;
  };
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error().text(), "odd");
}

}  // namespace
}  // namespace base

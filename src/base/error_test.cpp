/*
 * Checks how texts and kinds pass through layers of wrapping, and that a Result holds either a
 * value or an error.
 */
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
  // Without a cause, root returns the object itself and not a copy, hence the comparison of
  // addresses.
  EXPECT_EQ(&root.root(), &root);

  // WithCause takes the text as given and adds nothing; root still reaches the innermost error
  // through the attached mid.
  Error dashed = Error::WithCause("windows print failed: x \u2013 " + mid.text(), mid);
  ASSERT_NE(dashed.cause(), nullptr);
  EXPECT_EQ(dashed.root().text(), "connection refused");
}

TEST(ErrorTest, KindIsSetWhereMadeAndFoundAlongTheChain) {
  Error root("connection refused");
  Error connect = Error::Wrap("SMB connect failed", root, ErrorKind::kUnreachable);
  Error top = Error::Wrap("print failed", connect);
  EXPECT_EQ(root.kind(), ErrorKind::kOther);
  EXPECT_EQ(connect.kind(), ErrorKind::kUnreachable);
  EXPECT_EQ(top.kind(), ErrorKind::kOther);  // a cause's kind is not the wrapper's
  EXPECT_TRUE(top.Has(ErrorKind::kUnreachable));
  EXPECT_FALSE(top.Has(ErrorKind::kTimedOut));
  // The search runs from wrapper to cause, so root does not see the kind set above it.
  EXPECT_FALSE(root.Has(ErrorKind::kUnreachable));
  EXPECT_EQ(top.text(), "print failed: SMB connect failed: connection refused");

  auto closed = Fail("http: Server closed", ErrorKind::kClosed);
  EXPECT_EQ(closed.error().kind(), ErrorKind::kClosed);
  // The kind passed in stands, whatever the cause's own kind (here kClosed).
  EXPECT_EQ(Error::WithCause("x", closed.error(), ErrorKind::kNotFound).kind(),
            ErrorKind::kNotFound);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return Fail("odd");
    return x / 2;
  };
  // 4 is even and yields 2; 3 leaves a remainder of 1 and takes the error side.
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error().text(), "odd");
}

}  // namespace
}  // namespace base

/*
 * Exercises Result, Status and typed payloads through a small function that fails on odd input.
 */
#include "pkg/errors/error.h"

#include <gtest/gtest.h>

namespace errors {
namespace {

struct Detail : Payload {
  int code = 0;
};

Result<int> Half(int v) {
  if (v % 2) return Error("odd value");
  return v / 2;
}

TEST(ResultTest, ValueAndErrorPropagate) {
  auto good = Half(8);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  auto bad = Half(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "odd value");
  // The Error converts implicitly, which is how a failure passes between functions with different
  // result types.
  Status s = bad.error();
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(Ok().ok());
}

TEST(ErrorTest, PayloadIsTyped) {
  auto d = std::make_shared<Detail>();
  d->code = 404;
  Error e("404 Not Found", d);
  ASSERT_NE(e.As<Detail>(), nullptr);
  EXPECT_EQ(e.As<Detail>()->code, 404);
  // Without a payload the cast starts from a null pointer and yields nullptr.
  EXPECT_EQ(Error("x").As<Detail>(), nullptr);
}

}  // namespace
}  // namespace errors

/*
 * Checks library opening, symbol lookup and the exit on failure against the real libm and a
 * library name that does not exist.
 */
#include "pkg/lazylib/lazylib.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lazylib {
namespace {

TEST(LazyLib, OpensOnceAndFindsSymbols) {
  auto first = Open("libm.so.6");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  auto second = Open("libm.so.6");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);

  auto cos_address = Symbol("libm.so.6", "cos");
  ASSERT_TRUE(cos_address.ok()) << cos_address.error().Message();
  // The cast must match the C signature of cos, since a looked-up address carries no type.
  auto cos_fn = reinterpret_cast<double (*)(double)>(*cos_address);
  EXPECT_EQ(cos_fn(0.0), 1.0);
  EXPECT_EQ(Require("libm.so.6", "cos"), *cos_address);
}

TEST(LazyLib, FailuresSayWhichLibraryOrSymbol) {
  auto missing = Open("libzel-no-such-library.so.1");
  ASSERT_FALSE(missing.ok());
  // Searching backwards from position 0 can match only at the start, so the loader's own reason
  // after the prefix is left open.
  EXPECT_EQ(missing.error().Message().rfind("cannot load libzel-no-such-library.so.1: ", 0), 0u)
      << missing.error().Message();
  // The failure is kept: a second attempt gives the same reason.
  auto again = Open("libzel-no-such-library.so.1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), missing.error().Message());

  auto no_symbol = Symbol("libm.so.6", "zel_no_such_function");
  ASSERT_FALSE(no_symbol.ok());
  EXPECT_EQ(no_symbol.error().Message(), "libm.so.6 has no symbol zel_no_such_function");
}

TEST(LazyLibDeathTest, RequireEndsTheProgramLikeTheLoader) {
  // The call runs in a child process, so its _Exit leaves the test runner alive; the text is
  // matched against the child's standard error.
  EXPECT_EXIT(Require("libm.so.6", "zel_no_such_function"), testing::ExitedWithCode(127),
              "zel: libm.so.6 has no symbol zel_no_such_function");
}

}  // namespace
}  // namespace lazylib

/*
 * Checks that a float widens through its shortest decimal text and that non-finite values get
 * their fixed names.
 */
#include "pkg/sdk/model/json_number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(JsonNumberTest, Float32ReadsAsItsShortestText) {
  // Exact equality matters: a plain cast of 0.1f to double would fail here.
  EXPECT_EQ(Float32AsDouble(0.1f), 0.1);
  EXPECT_EQ(Float32AsDouble(19.99f), 19.99);
  EXPECT_TRUE(std::isinf(Float32AsDouble(std::numeric_limits<float>::infinity())));
}

TEST(JsonNumberTest, NamesOfNonFiniteValues) {
  EXPECT_EQ(NonFiniteName(std::nan("")), "NaN");
  EXPECT_EQ(NonFiniteName(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(NonFiniteName(-std::numeric_limits<double>::infinity()), "-Inf");
}

}  // namespace
}  // namespace sdk

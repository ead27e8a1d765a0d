// IsNil: unset holders are nil; values never are.
#include "pkg/sdk/model/is_nil.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sdk {
namespace {

// Has no get(), has_value() or result_type, so IsNil falls through to its last branch and calls it
// set even with an empty name.
struct Plain {
  std::string name;
};

TEST(IsNilTest, HoldersAndValues) {
  int x = 0;
  int* null_ptr = nullptr;
  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(null_ptr));
  EXPECT_FALSE(IsNil(&x));
  EXPECT_TRUE(IsNil(std::shared_ptr<Plain>()));
  EXPECT_FALSE(IsNil(std::make_shared<Plain>()));
  EXPECT_TRUE(IsNil(std::unique_ptr<int>()));
  EXPECT_TRUE(IsNil(std::optional<std::string>()));
  // Only has_value() is asked, so an optional holding an empty text still counts as set.
  EXPECT_FALSE(IsNil(std::optional<std::string>("")));
  EXPECT_TRUE(IsNil(std::any()));
  EXPECT_FALSE(IsNil(std::any(0)));
  EXPECT_TRUE(IsNil(std::function<void()>()));
  EXPECT_FALSE(IsNil(std::function<void()>([] {})));
  // Partial ordering picks the std::array overload over the general template; one nonzero element
  // is enough to make the array set.
  EXPECT_TRUE(IsNil(std::array<int, 3>{}));
  EXPECT_FALSE(IsNil(std::array<int, 3>{0, 1, 0}));

  EXPECT_FALSE(IsNil(std::string()));
  EXPECT_FALSE(IsNil(0));
  EXPECT_FALSE(IsNil(0.0f));
  EXPECT_FALSE(IsNil(false));
  EXPECT_FALSE(IsNil(Plain{}));
  EXPECT_FALSE(IsNil(std::vector<int>()));
  EXPECT_FALSE(IsNil(std::map<std::string, int>()));
}

}  // namespace
}  // namespace sdk

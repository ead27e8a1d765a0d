#include "cmd/zel/cmd/app/lambda.h"

#include <gtest/gtest.h>

namespace cmd::app {
namespace {

// The region given wins; else the fourth dot-separated part of the image
// URI, which needs four parts at least; a public image is in us-east-1.
TEST(LambdaRegionTest, FromTheFileOrTheImage) {
  const struct {
    const char* region;
    const char* uri;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"eu-north-1", "registry/fn:1", "eu-north-1"},
      {"", "123456789012.dkr.ecr.eu-west-1.amazonaws.com/fn:1", "eu-west-1"},
      {"", "a.b.c.d", "d"},
      {"", "a.b.c", nullptr},
      {"", "registry/fn:1", nullptr},
      {"", "", nullptr},
      {"", "public.ecr.aws/team/fn:1", "us-east-1"},
      {"", "public.ecr.aws", "us-east-1"},
      {"", "mirror.example.public.ecr.aws/fn:1", "ecr"},  // only a URI that begins with it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    sdk::BuilderBuildSamTemplateInput input;
    input.SetRegion(c.region);
    input.SetImageURI(c.uri);
    auto region = LambdaRegion(input);
    if (c.want) {
      ASSERT_TRUE(region.ok()) << region.error().Message();
      EXPECT_EQ(*region, c.want);
    } else {
      ASSERT_FALSE(region.ok()) << *region;
      EXPECT_EQ(region.error().Message(),
                std::string("unable to figure out region from image uri=") + c.uri +
                    ", pass region explicitly");
    }
  }
}

}  // namespace
}  // namespace cmd::app

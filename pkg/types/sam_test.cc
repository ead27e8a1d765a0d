#include "pkg/types/sam.h"

#include <gtest/gtest.h>

namespace types {
namespace {

TEST(SamInputTest, JsonKeysOmissionsAndDefaults) {
  auto in = SamConfigForLambdaInputFromJson(R"({"appName":"web","imageURI":"img:1",
      "velkoranEnv":"prod","region":"eu-west-1",
      "environmentVariables":[{"key":"A","value":"1"},{"key":"B","value":""}],
      "customDomainOptions":{"domainName":"api.example.com"}})");
  ASSERT_TRUE(in.ok()) << in.error().Message();
  EXPECT_EQ(in->EnvironmentVariables.size(), 2u);
  EXPECT_EQ(in->EnvironmentVariables[1].Key, "B");
  EXPECT_FALSE(in->Visibility.has_value());
  ASSERT_TRUE(in->CustomDomainOptions.has_value());
  EXPECT_EQ(in->CustomDomainOptions->HostedZoneId, "");
  // Zero numbers, unset options and empty texts are left out; the two
  // always-present keys stay even when empty.
  EXPECT_EQ(ToJson(*in).dump(),
            R"({"appName":"web","customDomainOptions":{"domainName":"api.example.com"},)"
            R"("environmentVariables":[{"key":"A","value":"1"},{"key":"B","value":""}],)"
            R"("imageURI":"img:1","region":"eu-west-1","velkoranEnv":"prod"})");
  EXPECT_EQ(ToJson(SamConfigForLambdaInput{}).dump(), R"({"appName":"","imageURI":""})");

  utils::SetDefaults(*in, SamConfigForLambdaInputDefaults());
  EXPECT_EQ(in->Timeout, 60u);
  EXPECT_EQ(in->MemorySize, 256u);
  EXPECT_EQ(in->Visibility, "public");
  auto set =
      SamConfigForLambdaInputFromJson(R"({"timeout":5,"memorySize":1024,"visibility":"private"})");
  ASSERT_TRUE(set.ok());
  utils::SetDefaults(*set, SamConfigForLambdaInputDefaults());
  EXPECT_EQ(set->Timeout, 5u);
  EXPECT_EQ(set->MemorySize, 1024u);
  EXPECT_EQ(set->Visibility, "private");

  EXPECT_FALSE(SamConfigForLambdaInputFromJson("[]").ok());
  EXPECT_FALSE(SamConfigForLambdaInputFromJson(R"({"timeout":"60"})").ok());
  EXPECT_EQ(ToJson(SamConfigOutput{}).dump(), "{}");
}

}  // namespace
}  // namespace types

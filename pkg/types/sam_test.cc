/*
 * Follows a Lambda request through reading, writing back and default filling, then through limits
 * and refusals. The order matters in the first part: the written JSON is compared before
 * SetDefaults changes the same record.
 */
#include "pkg/types/sam.h"

#include <gtest/gtest.h>

namespace types {
namespace {

TEST(SamInputTest, JsonKeysOmissionsAndDefaults) {
  // Leaves out timeout, memorySize, visibility and hostedZoneId on purpose, to show them unset
  // after reading and missing from the output. Variable B has an empty value, which is still
  // written.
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

  // Fills the record read above, whose counts are 0 and whose visibility is unset.
  utils::SetDefaults(*in, SamConfigForLambdaInputDefaults());
  EXPECT_EQ(in->Timeout, 60u);
  EXPECT_EQ(in->MemorySize, 256u);
  EXPECT_EQ(in->Visibility, "public");
  auto set =
      SamConfigForLambdaInputFromJson(R"({"timeout":5,"memorySize":1024,"visibility":"private"})");
  ASSERT_TRUE(set.ok());
  // Each field already holds a value, so 5, 1024 and "private" must survive.
  utils::SetDefaults(*set, SamConfigForLambdaInputDefaults());
  EXPECT_EQ(set->Timeout, 5u);
  EXPECT_EQ(set->MemorySize, 1024u);
  EXPECT_EQ(set->Visibility, "private");

  // A null variable is an empty one; a count is a whole number of at least zero.
  auto edge = SamConfigForLambdaInputFromJson(
      R"({"environmentVariables":[null],"timeout":0,"memorySize":18446744073709551615})");
  // The memory size is the largest 64-bit unsigned value, and it must come back exactly, without a
  // detour through floating point.
  ASSERT_TRUE(edge.ok()) << edge.error().Message();
  ASSERT_EQ(edge->EnvironmentVariables.size(), 1u);
  EXPECT_EQ(edge->EnvironmentVariables[0].Key, "");
  EXPECT_EQ(edge->MemorySize, 18446744073709551615u);
  // Mixes texts that are not a JSON object with members of the wrong kind, nested ones included.
  // 18446744073709551616 is one past the largest count, and "60" in quotes is a text, not a count.
  for (const char* text :
       {"", "not json", "[]", "null", R"({"timeout":"60"})", R"({"timeout":-1})",
        R"({"memorySize":1.5})", R"({"memorySize":18446744073709551616})", R"({"appName":5})",
        R"({"environmentVariables":{"x":{"key":"A"}}})", R"({"environmentVariables":["A=1"]})",
        R"({"environmentVariables":[{"key":1}]})", R"({"customDomainOptions":"api.example.com"})",
        R"({"customDomainOptions":{"domainName":true}})", R"({"visibility":1})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SamConfigForLambdaInputFromJson(text).ok());
  }
  // An empty answer prints as an empty object, not as null.
  EXPECT_EQ(ToJson(SamConfigOutput{}).dump(), "{}");
}

}  // namespace
}  // namespace types

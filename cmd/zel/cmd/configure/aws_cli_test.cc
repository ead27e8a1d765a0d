/*
 * Holds `CheckAwsCliValue` to both sides of its rule: values it must refuse, with the exact error
 * text, and close neighbours it must let through. Each case is a plain call whose status is
 * inspected; no `aws` run is involved. The first test deals with control characters in credentials
 * and profile names, the second with the form of a region.
 */
#include "cmd/zel/cmd/configure/aws_cli.h"

#include <gtest/gtest.h>

#include "pkg/strutil/quote.h"

namespace cmd::configure {
namespace {

// Every byte below a blank, and DEL, would reach the AWS CLI's files; the
// bytes beside them pass.
TEST(CheckAwsCliValueTest, RefusesControlCharactersAndNamesTheSetting) {
  const char* kLine = ": it holds a line end or another control character";
  for (int c = 0; c < 0x20; ++c) {
    SCOPED_TRACE(c);
    // The count-and-character constructor keeps the NUL of the first round, giving five bytes; a C
    // string would end after "ab".
    const std::string value = "ab" + std::string(1, static_cast<char>(c)) + "cd";
    auto st = CheckAwsCliValue("aws_session_token", value);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(),
              std::string("refusing the aws_session_token sent by the platform") + kLine);
  }
  auto del = CheckAwsCliValue("aws_secret_access_key", "s3cr\x7f");
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error().Message(),
            std::string("refusing the aws_secret_access_key sent by the platform") + kLine);
  // The name is shown with its line end escaped, so the message itself stays on one line.
  auto profile = CheckAwsCliValue("profile", "dev\r\ncredential_process = /bin/x");
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error().Message(),
            std::string("refusing the AWS CLI profile name \"dev\\r\\ncredential_process = "
                        "/bin/x\"") +
                kLine);
  // A blank, "~", text beyond ASCII and empty text pass (an absent key is
  // passed as empty text).
  for (const char* fine : {"ZEL-ACME LABS", "a~b", "caf\xc3\xa9", "", "secret/key+value="}) {
    EXPECT_TRUE(CheckAwsCliValue("profile", fine).ok()) << fine;
    EXPECT_TRUE(CheckAwsCliValue("aws_access_key_id", fine).ok()) << fine;
  }
}

TEST(CheckAwsCliValueTest, ARegionHasTheFormOfOne) {
  for (const char* region : {"us-east-2", "eu-west-1", "us-gov-west-1", ""}) {
    EXPECT_TRUE(CheckAwsCliValue("region", region).ok()) << region;
  }
  // "us-east-1\n" and "us-east-1 " are wrong only in their last byte, so the check has to cover
  // the whole text. A region with a line end gets the region's message, not the one for control
  // characters.
  for (const char* region : {"us-east-1\n", "us-east-1\rcredential_process = x", "US-EAST-1",
                             "/home/u/.docker/config.json", "us-east-1 "}) {
    auto st = CheckAwsCliValue("region", region);
    ASSERT_FALSE(st.ok()) << region;
    EXPECT_EQ(st.error().Message(), "refusing the region " + strutil::Quote(region) +
                                        " for the AWS CLI: it is not an AWS region name");
  }
}

}  // namespace
}  // namespace cmd::configure

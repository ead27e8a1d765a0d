// Epoch seconds whose fraction a double cannot hold exactly read as the
// milliseconds the service meant, however the answer carries them: a JSON
// number, or a text in an XML answer or a header.
#include <gtest/gtest.h>

#include "pkg/aws/awstime.h"
#include "pkg/aws/protocol.h"

namespace aws {
namespace {

// 1078625331.86 is 1078625331.8599998950958... as a double, and a thousand
// times it 1078625331859.9999: cut instead of rounded it reads as .859.
const struct {
  const char* seconds;
  const char* text;
} kInexact[] = {
    {"1078625331.86", "2004-03-07T02:08:51.86Z"},
    {"1078625331.001", "2004-03-07T02:08:51.001Z"},
    {"0.29", "1970-01-01T00:00:00.29Z"},
    {"1.3", "1970-01-01T00:00:01.3Z"},
    {"253402300798.99", "9999-12-31T23:59:58.99Z"},
};

TEST(EpochSecondsTest, InexactFractionsReadAsTheirMilliseconds) {
  for (const auto& c : kInexact) {
    SCOPED_TRACE(c.seconds);
    auto from_number = FromEpochSeconds(std::stod(c.seconds));
    ASSERT_TRUE(from_number.has_value());
    EXPECT_EQ(FormatRfc3339(*from_number), c.text);
    auto from_text = ParseAwsTime(c.seconds);
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(*from_text, *from_number);
  }
}

// The protocol readers: a JSON 1.1 answer's number and a query answer's text.
TEST(EpochSecondsTest, AnswersCarryingInexactEpochSeconds) {
  for (const auto& c : kInexact) {
    SCOPED_TRACE(c.seconds);
    HttpResponse json_answer;
    json_answer.status = 200;
    json_answer.body =
        std::string(R"({"repository":{"repositoryName":"r","createdAt":)") + c.seconds + "}}";
    auto json = ParseResponse("ecr", "CreateRepository", json_answer);
    ASSERT_TRUE(json.ok()) << json.error().Message();
    EXPECT_EQ((*json)["Repository"]["CreatedAt"], std::string(c.text)) << json->dump();

    HttpResponse xml_answer;
    xml_answer.status = 200;
    xml_answer.body = std::string(
                          "<AssumeRoleResponse><AssumeRoleResult><Credentials>"
                          "<AccessKeyId>AK</AccessKeyId><Expiration>") +
                      c.seconds +
                      "</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>";
    auto xml = ParseResponse("sts", "AssumeRole", xml_answer);
    ASSERT_TRUE(xml.ok()) << xml.error().Message();
    EXPECT_EQ((*xml)["Credentials"]["Expiration"], std::string(c.text)) << xml->dump();
  }
}

// A time text with more than nine fraction digits keeps the first nine, as
// everywhere else times are read.
TEST(EpochSecondsTest, IsoTextsWithLongFractions) {
  auto t = ParseAwsTime("2004-03-07T02:08:51.8600000009Z");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(FormatRfc3339(*t), "2004-03-07T02:08:51.86Z");
  t = ParseAwsTime("2004-03-07T02:08:51.1234567899Z");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(FormatRfc3339(*t), "2004-03-07T02:08:51.123456789Z");
}

}  // namespace
}  // namespace aws

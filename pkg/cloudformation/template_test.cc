/*
 * Checks the rendered text of templates byte for byte, from an empty one to one with several
 * sections, and the failure on text that cannot be encoded.
 */
#include "pkg/cloudformation/template.h"

#include <gtest/gtest.h>

namespace cloudformation {
namespace {

TEST(CloudFormationTemplateTest, EmptySectionsAndUnsetMembersAreLeftOut) {
  Template t;
  EXPECT_EQ(*t.JSON(), "{}");
  t.AWSTemplateFormatVersion = "2010-09-09";
  t.Transform = "AWS::Serverless-2016-10-31";
  // The trailing nullptr is the resource's Metadata, which is therefore missing from the text
  // below, while "Api" sets it and shows it.
  t.Resources["Fn"] = {"AWS::Serverless::Function", {{"Timeout", 60}}, nullptr};
  t.Resources["Api"] = {"AWS::Serverless::HttpApi", Json::object(), {{"SamResourceId", "Api"}}};
  // The empty description is dropped, but the default "d" is kept.
  t.Parameters["P"] = {"String", "", "d"};
  t.Outputs["Arn"] = {GetAtt("Fn", "Arn"), ""};
  t.Outputs["Url"] = {Join("", Json::array({"https://", Ref("P")})), ""};
  t.Outputs["Id"] = {Sub("${Api}"), "the id"};
  // Keys come out sorted, not in the order of assignment: "Api" precedes "Fn" although it was
  // added later, and "Outputs" precedes "Parameters".
  EXPECT_EQ(*t.JSON(), R"({"AWSTemplateFormatVersion":"2010-09-09",)"
                       R"("Outputs":{"Arn":{"Value":{"Fn::GetAtt":["Fn","Arn"]}},)"
                       R"("Id":{"Description":"the id","Value":{"Fn::Sub":"${Api}"}},)"
                       R"("Url":{"Value":{"Fn::Join":["",["https://",{"Ref":"P"}]]}}},)"
                       R"("Parameters":{"P":{"Default":"d","Type":"String"}},)"
                       R"("Resources":{"Api":{"Metadata":{"SamResourceId":"Api"},"Properties":{},)"
                       R"("Type":"AWS::Serverless::HttpApi"},)"
                       R"("Fn":{"Properties":{"Timeout":60},"Type":"AWS::Serverless::Function"}},)"
                       R"("Transform":"AWS::Serverless-2016-10-31"})");
}

TEST(CloudFormationTemplateTest, TextThatIsNotUtf8FailsToRender) {
  Template t;
  // The byte 0xff never occurs in UTF-8. The space after it also ends the hex escape, which would
  // otherwise take in the following "b".
  t.Description = "bad \xff byte";
  EXPECT_FALSE(t.JSON().ok());
}

}  // namespace
}  // namespace cloudformation

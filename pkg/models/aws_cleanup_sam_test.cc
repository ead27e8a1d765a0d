// Load-balancer clean-up, container repositories and the serverless template
// against moto_server (balancers, repositories, VPCs and route tables made by
// an independent client) and a loopback fake for failures moto cannot make.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "pkg/aws/errors.h"
#include "pkg/models/aws_test_fixture.h"
#include "pkg/yamlio/yaml_value.h"
#include "tests/fake_server.h"
#include "tests/log_capture.h"

namespace models {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;
using testfixtures::RecordedRequest;

// The counts and leftover names in the balancer test cover everything in this region, so another
// balancer seeded here changes the expected numbers.
constexpr char kElbRegion[] = "ap-southeast-2";
constexpr char kSamRegion[] = "ca-central-1";
// The seed script gets this key as well as the clean-up calls, so the seeded tags and the search
// for them can't drift apart.
constexpr char kTagKey[] = "velkoran.io/cleanup";

// Passes every call on to the real transport and keeps the requests.
class RecordingTransport : public aws::Transport {
 public:
  // The request is stored before it is sent, so a call that fails is recorded too. The lock ends
  // before the inner send because DeleteTagged issues its deletions at once; holding it across the
  // network call would make them run one by one, and leaving it out would let them race on the
  // vector.
  errors::Result<aws::HttpResponse> Send(const aws::HttpRequest& request,
                                         const aws::CallLimits& limits) override {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
    }
    return inner_->Send(request, limits);
  }
  // Matches plain text in the request body and returns copies in the order the requests were
  // recorded. Both balancer generations send Action=DescribeTags, so that text alone finds the
  // queries of either; a test that wants one generation must search for a parameter only it uses.
  std::vector<aws::HttpRequest> With(const std::string& part) {
    std::lock_guard lock(mu_);
    std::vector<aws::HttpRequest> out;
    for (const auto& r : requests_) {
      if (r.body.find(part) != std::string::npos) out.push_back(r);
    }
    return out;
  }

 private:
  std::shared_ptr<aws::Transport> inner_ = aws::DefaultTransport();
  std::mutex mu_;
  std::vector<aws::HttpRequest> requests_;
};

// Seeds moto once for the whole suite and gives each test a fresh recorder, so request counts
// start at zero per test while the seeded resources are shared. What one test deletes or creates
// in moto is therefore still deleted or there for the next.
class CleanupSamTest : public awstest::AwsRowTest {
 protected:
  // Keeps the seeding error as text instead of asserting here, so that SetUp can fail each test
  // with the reason. The script's output goes to seeded_.
  static void SetUpTestSuite() {
    seeded_ = new std::string();
    seed_error_ = new std::string(
        awstest::SeedMoto("seed_cleanup_sam.py", {kElbRegion, kSamRegion, kTagKey}, seeded_));
  }
  void SetUp() override {
    // Must come before the parse below: after a failed seeding there may be no JSON to read, and
    // the test would end in a parse exception instead of showing the cause.
    ASSERT_TRUE(seed_error_->empty()) << *seed_error_;
    AwsRowTest::SetUp();
    ids_ = Json::parse(*seeded_);
    recorder_ = std::make_shared<RecordingTransport>();
    // From here on the row's AWS calls pass through the recorder. TearDown puts the default
    // transport back so that this test's recorder isn't left in use.
    AwsCalls().transport = recorder_;
  }
  void TearDown() override { AwsCalls().transport = aws::DefaultTransport(); }

  // Static because the suite set-up runs without a fixture object and each test gets a new one;
  // ids_ is parsed again from this text every time.
  static std::string* seeded_;
  static std::string* seed_error_;
  Json ids_;
  std::shared_ptr<RecordingTransport> recorder_;
};
std::string* CleanupSamTest::seeded_ = nullptr;
std::string* CleanupSamTest::seed_error_ = nullptr;

// Counts overlapping matches too, since the search resumes one character after each hit: "aa" in
// "aaa" gives 2. The parameter prefixes counted in these tests can't overlap themselves, so there
// the result is the number of list members.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Lists every page and sorts the names, so a comparison doesn't depend on the order in which the
// service returns them.
std::vector<std::string> RemainingClassic(const AWSIntegration& row) {
  auto cfg = row.GetSession(webctx::BasicContext(), kElbRegion);
  auto all = aws::Client("elb", *cfg).CallAll("DescribeLoadBalancers");
  std::vector<std::string> out;
  for (const auto& lb : (*all)["LoadBalancerDescriptions"]) out.push_back(lb["LoadBalancerName"]);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CleanupSamTest, BalancersTaggedTrueAreDeletedAcrossTagBatches) {
  testfixtures::LogCapture log;
  auto classic = row_.DeleteElbs(ctx_, kElbRegion, kTagKey);
  ASSERT_TRUE(classic.ok()) << classic.error().Message();
  ASSERT_TRUE(classic->has_value());
  // One answer is kept per successful deletion, so 22 here and the three names left below account
  // for all 25 seeded balancers.
  EXPECT_EQ((*classic)->size(), 22u);
  // "True", "false" and the untagged one stay.
  EXPECT_EQ(RemainingClassic(row_), (std::vector<std::string>{"lb-22", "lb-23", "lb-24"}));
  // 25 balancers: two tag queries of at most 20 names.
  auto tag_calls = recorder_->With("Action=DescribeTags");
  ASSERT_EQ(tag_calls.size(), 2u);
  // Tag queries go out one after the other, so their recorded order is the batch order: i = 0
  // takes ids 0 to 19, i = 20 takes the last five. The trailing dot in the prefix counts member.1
  // and member.10 once each.
  EXPECT_EQ(Count(tag_calls[0].body, "LoadBalancerNames.member."), 20u);
  EXPECT_EQ(Count(tag_calls[1].body, "LoadBalancerNames.member."), 5u);

  auto v2 = row_.DeleteElbsV2(ctx_, kElbRegion, kTagKey);
  ASSERT_TRUE(v2.ok()) << v2.error().Message();
  ASSERT_TRUE(v2->has_value());
  EXPECT_EQ((*v2)->size(), 21u);
  auto cfg = row_.GetSession(ctx_, kElbRegion);
  auto left = aws::Client("elbv2", *cfg).CallAll("DescribeLoadBalancers");
  std::vector<std::string> names;
  // Names are compared although this generation is deleted by ARN, because ARNs carry parts the
  // service generates and the test could not spell out.
  for (const auto& lb : (*left)["LoadBalancers"]) names.push_back(lb["LoadBalancerName"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alb-21", "alb-22"}));  // "false" and ""
  // Searching for the ARN list leaves out the classic queries already recorded. Each batch has a
  // member 1, so each query matches once; 23 balancers make batches of 20 and 3.
  auto v2_tags = recorder_->With("ResourceArns.member.1=");
  ASSERT_EQ(v2_tags.size(), 2u);
  EXPECT_EQ(Count(v2_tags[0].body, "ResourceArns.member."), 20u);

  // Nothing left to match: no list, no error; a region without balancers
  // is no failure and sends no tag query.
  size_t before = recorder_->With("Action=DescribeTags").size();
  // The two regions reach the same empty result by different paths. The first still has three
  // balancers, so their tags are queried and none match; the second has none, so DeleteTagged
  // returns before the tag query.
  for (const char* region : {kElbRegion, "sa-east-1"}) {
    auto again = row_.DeleteElbs(ctx_, region, kTagKey);
    ASSERT_TRUE(again.ok()) << region << ": " << again.error().Message();
    // No value at all is expected, not an empty list: DeleteTagged returns nullopt when nothing
    // was deleted.
    EXPECT_FALSE(again->has_value()) << region;
  }
  auto empty_v2 = row_.DeleteElbsV2(ctx_, "sa-east-1", kTagKey);
  ASSERT_TRUE(empty_v2.ok());
  EXPECT_FALSE(empty_v2->has_value());
  EXPECT_EQ(recorder_->With("Action=DescribeTags").size(), before + 1);  // the kElbRegion one
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(CleanupSamTest, AFailedDeletionIsLoggedAndLeftOut) {
  FakeServer elb;
  // The handler keeps no state and picks its answer from the request body alone, so deletions
  // arriving at the same time and in any order get the right reply.
  elb.SetHandler([](const RecordedRequest& r) {
    auto xml = [](const std::string& action, const std::string& inner) {
      return CannedResponse::Text("200 OK", "text/xml",
                                  "<" + action + "Response><" + action + "Result>" + inner + "</" +
                                      action + "Result></" + action + "Response>");
    };
    auto lb = [](const std::string& n) {
      return "<member><LoadBalancerName>" + n + "</LoadBalancerName></member>";
    };
    auto tagged = [](const std::string& n) {
      return "<member><LoadBalancerName>" + n + "</LoadBalancerName><Tags><member><Key>" +
             std::string(kTagKey) + "</Key><Value>true</Value></member></Tags></member>";
    };
    const std::string& b = r.body;
    if (b.find("Action=DescribeLoadBalancers") != std::string::npos) {
      // Only a request without the marker gets a NextMarker. Sending it on the second page as well
      // would keep the listing asking for more.
      if (b.find("Marker=next") == std::string::npos) {
        return xml("DescribeLoadBalancers", "<LoadBalancerDescriptions>" + lb("a") + lb("b") +
                                                "</LoadBalancerDescriptions><NextMarker>next"
                                                "</NextMarker>");
      }
      return xml("DescribeLoadBalancers",
                 "<LoadBalancerDescriptions>" + lb("c") + "</LoadBalancerDescriptions>");
    }
    if (b.find("Action=DescribeTags") != std::string::npos) {
      // All three balancers are returned whatever names were asked for. That works because three
      // ids fit in one batch; a second query would put each of them on the deletion list twice.
      return xml("DescribeTags", "<TagDescriptions>" + tagged("a") + tagged("b") + tagged("c") +
                                     "</TagDescriptions>");
    }
    // Matches the deletion of b only: the tag query names its balancers as
    // LoadBalancerNames.member.N and was answered above.
    if (b.find("LoadBalancerName=b") != std::string::npos) {
      return CannedResponse::Text("400 Bad Request", "text/xml",
                                  "<ErrorResponse><Error><Code>AccessDenied</Code><Message>no"
                                  "</Message></Error></ErrorResponse>");
    }
    // An empty result is still a successful answer, so the deletions of a and c each add one entry
    // to the returned list.
    return xml("DeleteLoadBalancer", "");
  });
  // Sends only the classic service to the fake. Declared after the server, it is undone first, so
  // the variable never points to a server that is already gone.
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_ELB", elb.BaseUrl()}});
  testfixtures::LogCapture log;
  auto out = row_.DeleteElbs(ctx_, "eu-west-1", kTagKey);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_TRUE(out->has_value());
  // Only the number is checked, since a and c are deleted at once and their answers can be
  // gathered in either order.
  EXPECT_EQ((*out)->size(), 2u);
  ASSERT_EQ(log.Lines().size(), 1u);
  // Searching backwards from position 0 tests for a prefix, so the message may go on after the
  // service's code and text.
  EXPECT_EQ(log.Lines()[0].rfind("Could not delete lb b. Err: AccessDenied: no", 0), 0u)
      << log.Lines()[0];
  auto tags = recorder_->With("Action=DescribeTags");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(Count(tags[0].body, "LoadBalancerNames.member."), 3u);  // both listing pages
}

TEST_F(CleanupSamTest, RepositoriesAreCreatedOnce) {
  auto ecr = row_.NewECR(ctx_, kElbRegion);
  ASSERT_TRUE(ecr.ok()) << ecr.error().Message();
  EXPECT_EQ(ecr->Region, kElbRegion);
  // NewECR stores the addresses of the context and the row, not copies, so both must outlive the
  // returned object.
  EXPECT_EQ(ecr->AWSIntegration, &row_);
  auto made = ecr->CreateRepository("web");
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_EQ((*made)["Repository"]["RepositoryName"], "web");
  EXPECT_EQ((*made)["Repository"]["ImageTagMutability"], "MUTABLE");  // the service's default
  auto again = ecr->CreateRepository("web");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(aws::ErrorCode(again.error()), "RepositoryAlreadyExistsException");
  // The caller and the answer use "RepositoryName", but the body on the wire has a lower-case
  // first letter; the quotes make this search match that JSON key. The first match is the
  // successful creation.
  auto sent = recorder_->With("\"repositoryName\"");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].body, R"({"repositoryName":"web"})");
}

TEST_F(CleanupSamTest, ServerlessTemplates) {
  const std::string vpc = ids_["vpc_a"];
  const Json subnets = ids_["private_subnets"];
  const Json groups = ids_["default_groups"];
  ASSERT_EQ(groups.size(), 1u);

  // No timeout, memory or variables: defaults, an empty environment.
  types::SamConfigForLambdaInput plain;
  plain.AppName = "web";
  plain.ImageURI = "123456789012.dkr.ecr.ca-central-1.amazonaws.com/web:1";
  plain.VelkoranEnv = "samenv";
  plain.Region = kSamRegion;
  auto out = row_.SamConfigForLambda(ctx_, plain);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The defaults are written back into the caller's input, so the copies of plain made further
  // down start with 60, 256 and "public" already set.
  EXPECT_EQ(plain.Timeout, 60u);
  EXPECT_EQ(plain.MemorySize, 256u);
  EXPECT_EQ(plain.Visibility, "public");
  // Compared as text, so key order counts as well as content. Only the security group and subnet
  // ids, which moto generates, are spliced in from the seed output.
  EXPECT_EQ(out->Json,
            R"({"AWSTemplateFormatVersion":"2010-09-09","Outputs":{"ApiGatewayId":{"Value":)"
            R"({"Fn::Sub":"${ServerlessHttpApi}"}},"ApiGatewayUrl":{"Value":{"Fn::Sub":)"
            R"("https://${ServerlessHttpApi}.execute-api.${AWS::Region}.amazonaws.com/"}},)"
            R"("LambdaArn":{"Value":{"Fn::GetAtt":["ServerFunction","Arn"]}}},"Resources":)"
            R"({"ServerFunction":{"Metadata":{"SamResourceId":"ServerFunction"},"Properties":)"
            R"({"Environment":{},"Events":{"CatchAll":{"Properties":{"Method":"ANY","Path":)"
            R"("/{proxy+}"},"Type":"HttpApi"}},"ImageUri":)"
            R"("123456789012.dkr.ecr.ca-central-1.amazonaws.com/web:1","MemorySize":256,)"
            R"("PackageType":"Image","Timeout":60,"VpcConfig":{"SecurityGroupIds":)" +
                groups.dump() + R"(,"SubnetIds":)" + subnets.dump() +
                R"(}},"Type":"AWS::Serverless::Function"}},)"
                R"("Transform":"AWS::Serverless-2016-10-31"})");
  auto yaml = yamlio::ParseYAML(out->Yaml);
  ASSERT_TRUE(yaml.ok()) << out->Yaml;
  EXPECT_EQ(yamlio::ToJson(*yaml), nlohmann::json::parse(out->Json)) << out->Yaml;
  // The comparison above treats 60 and 60.0 as equal, so the text is checked too: the YAML must
  // hold a plain integer.
  EXPECT_NE(out->Yaml.find("Timeout: 60\n"), std::string::npos) << out->Yaml;
  // The request went to the first VPC named after the environment.
  auto tables = recorder_->With("Action=DescribeRouteTables");
  ASSERT_FALSE(tables.empty());
  EXPECT_NE(tables.back().body.find("Filter.1.Value.1=" + vpc), std::string::npos);

  // Variables (a later key wins), a custom domain and set numbers.
  types::SamConfigForLambdaInput custom = plain;
  custom.Timeout = 30;
  custom.MemorySize = 1024;
  custom.Visibility = "private";
  // B appears twice on purpose: the expected variables hold one B with the value "3", and A sorts
  // before it. The value of A has characters that are escaped in the JSON text.
  custom.EnvironmentVariables = {{"B", "2"}, {"A", "x & <y>"}, {"B", "3"}};
  custom.CustomDomainOptions = types::SamCustomDomainOpts{"api.example.com", "Z123"};
  auto with_domain = row_.SamConfigForLambda(ctx_, custom);
  ASSERT_TRUE(with_domain.ok()) << with_domain.error().Message();
  EXPECT_EQ(custom.Visibility, "private");
  Json doc = Json::parse(with_domain->Json);
  const Json& fn = doc["Resources"]["ServerFunction"]["Properties"];
  EXPECT_EQ(fn["Environment"].dump(), R"({"Variables":{"A":"x & <y>","B":"3"}})");
  EXPECT_NE(with_domain->Json.find(R"("A":"x \u0026 \u003cy\u003e")"), std::string::npos)
      << with_domain->Json;
  EXPECT_EQ(fn["Timeout"], 30);
  EXPECT_EQ(fn["MemorySize"], 1024);
  EXPECT_EQ(fn["Events"]["CatchAll"]["Properties"]["ApiId"].dump(), R"({"Ref":"ApiGatewayApi"})");
  EXPECT_EQ(doc["Outputs"].dump(), R"({"ApiGatewayUrl":{"Value":{"Fn::Join":["",["https://",)"
                                   R"({"Ref":"DomainNameParameter"}]]}}})");
  // The domain and zone id appear literally only as parameter defaults; the resources checked
  // below refer to them by parameter name.
  EXPECT_EQ(doc["Parameters"].dump(),
            R"({"DomainNameParameter":{"Default":"api.example.com","Description":)"
            R"("The domain name for the custom domain","Type":"String"},"HostedZoneIdParameter":)"
            R"({"Default":"Z123","Description":"The hosted zone id for the custom domain",)"
            R"("Type":"String"}})");
  EXPECT_EQ(doc["Resources"]["ApiGatewayApi"].dump(),
            R"({"Properties":{"Domain":{"CertificateArn":{"Ref":"Certificate"},"DomainName":)"
            R"({"Ref":"DomainNameParameter"},"Route53":{"HostedZoneId":)"
            R"({"Ref":"HostedZoneIdParameter"}}}},"Type":"AWS::Serverless::HttpApi"})");
  EXPECT_EQ(doc["Resources"]["Certificate"].dump(),
            R"({"Properties":{"DomainName":{"Ref":"DomainNameParameter"},)"
            R"("DomainValidationOptions":[{"DomainName":{"Ref":"DomainNameParameter"},)"
            R"("HostedZoneId":{"Ref":"HostedZoneIdParameter"}}],"SubjectAlternativeNames":)"
            R"([{"Ref":"DomainNameParameter"}],"ValidationMethod":"DNS"},)"
            R"("Type":"AWS::CertificateManager::Certificate"})");
  // The template record keeps the event without the API reference.
  EXPECT_FALSE(with_domain->Template.Resources.at("ServerFunction")
                   .Properties["Events"]["CatchAll"]["Properties"]
                   .contains("ApiId"));
  auto domain_yaml = yamlio::ParseYAML(with_domain->Yaml);
  ASSERT_TRUE(domain_yaml.ok());
  // Compared as unordered objects (clang finds the mixed comparison ambiguous).
  EXPECT_EQ(yamlio::ToJson(*domain_yaml), nlohmann::json(doc));

  // Only public route tables: no subnets, the template all the same.
  types::SamConfigForLambdaInput pub = plain;
  pub.VelkoranEnv = "pubenv";
  auto public_only = row_.SamConfigForLambda(ctx_, pub);
  ASSERT_TRUE(public_only.ok()) << public_only.error().Message();
  Json vpc_config =
      Json::parse(public_only->Json)["Resources"]["ServerFunction"]["Properties"]["VpcConfig"];
  // SubnetIds has to be missing altogether, not present as an empty list.
  EXPECT_EQ(vpc_config.dump(), R"({"SecurityGroupIds":)" + ids_["pub_default_groups"].dump() + "}");

  // No VPC of that name; a variable that is not UTF-8.
  testfixtures::LogCapture log;
  // The log capture starts just above, so it sees only the two failures that follow. An
  // environment without a VPC is returned as an error but not logged.
  types::SamConfigForLambdaInput missing = plain;
  missing.VelkoranEnv = "nosuch";
  auto none = row_.SamConfigForLambda(ctx_, missing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no vpcs found for env: nosuch");
  EXPECT_TRUE(log.Lines().empty());
  types::SamConfigForLambdaInput bad = plain;
  // The byte 0xff can't occur in valid UTF-8, so the template can't be written as JSON; this
  // failure is logged as well as returned.
  bad.EnvironmentVariables = {{"K", "\xff"}};
  EXPECT_FALSE(row_.SamConfigForLambda(ctx_, bad).ok());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].rfind("Could not convert sam template to json. Err: ", 0), 0u);
}

TEST_F(CleanupSamTest, TemplateLookUpFailuresAreLoggedAndReturned) {
  FakeServer ec2;
  ec2.SetHandler([](const RecordedRequest&) { return awstest::Ec2Denied(); });
  // Only EC2 goes to the fake, which refuses every request, so the VPC look-up, the step named in
  // the log line, is where the call ends.
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_EC2", ec2.BaseUrl()}});
  testfixtures::LogCapture log;
  types::SamConfigForLambdaInput in;
  in.VelkoranEnv = "samenv";
  in.Region = kSamRegion;
  auto out = row_.SamConfigForLambda(ctx_, in);
  ASSERT_FALSE(out.ok());
  // The service's own error code must survive to the caller, and the logged line must carry the
  // same message as the returned error.
  EXPECT_EQ(aws::ErrorCode(out.error()), "UnauthorizedOperation");
  EXPECT_TRUE(log.Has("Could not do describe vpcs. Err: " + out.error().Message()));
  EXPECT_EQ(in.Timeout, 60u);  // the defaults stay on failure
}

}  // namespace
}  // namespace models

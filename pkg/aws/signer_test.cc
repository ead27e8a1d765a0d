// Signatures of the layer against the reference signer installed with the
// `aws` program (botocore), for fixed inputs and a fixed clock.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "pkg/aws/client.h"
#include "pkg/aws/eks_token.h"
#include "pkg/aws/signer.h"
#include "pkg/strutil/base64.h"
#include "tests/process_runner.h"

namespace aws {
namespace {

// Used on both sides of each comparison: FixedTime gives it to our signer and Case sends it as
// "epoch". A signature depends on the time, so the two must never come from different readings.
constexpr int64_t kEpoch = 1700000000;  // 2023-11-14T22:13:20Z

timeutil::Time FixedTime() { return timeutil::Time(std::chrono::seconds(kEpoch)); }

// Signs every case with botocore in one run; the Authorization headers or
// presigned URLs in case order.
std::vector<std::string> Reference(const nlohmann::json& cases) {
  std::string script =
      std::string(std::getenv("ZEL_SOURCE_DIR")) + "/pkg/aws/testdata/botocore_sign.py";
  testfixtures::ProcessOptions options;
  options.stdin_text = cases.dump();
  auto r =
      testfixtures::RunProcess({"python3", script}, testfixtures::CurrentEnvironment(), options);
  // An EXPECT, because gtest's ASSERT macros need a function returning void. A failed run is
  // reported here with the script's error text, and the function still goes on to return
  // something.
  EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
  // Parsing with exceptions off turns bad output into a discarded value, which is not an array.
  // The caller then gets an empty list and stops at its own size check instead of dying on a
  // throw.
  auto out = nlohmann::json::parse(r.out, nullptr, false);
  if (!out.is_array()) return {};
  return out.get<std::vector<std::string>>();
}

// The request as the reference must see it: without the headers the signer adds.
nlohmann::json Case(const HttpRequest& req, const Credentials& c, const std::string& region,
                    const std::string& service, int expires = 0) {
  // An array of [name, value] pairs rather than a JSON object, since an object would keep just one
  // value of a repeated name such as "X-Amz-Meta-Repeated".
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [k, v] : req.headers) {
    // The lower-case copy serves the comparison alone; the pair pushed below keeps the name as the
    // request spells it.
    std::string l = k;
    for (auto& ch : l) ch = static_cast<char>(tolower(ch));
    if (l == "authorization" || l == "x-amz-date" || l == "x-amz-security-token" || l == "host" ||
        l == "x-amz-content-sha256") {
      continue;
    }
    headers.push_back({k, v});
  }
  // Each inner list is a pair that starts with a string, so nlohmann::json builds an object here,
  // not an array. `expires` stays 0 when an Authorization header is wanted.
  return {{"method", req.method},     {"url", req.url},         {"headers", headers},
          {"body", req.body},         {"key", c.access_key_id}, {"secret", c.secret_access_key},
          {"token", c.session_token}, {"region", region},       {"service", service},
          {"epoch", kEpoch},          {"expires", expires}};
}

struct SignCase {
  std::string name, service, region, endpoint, action;
  Json input;
  Credentials creds;
};

// The reference signs the method, URL and body that Client produced, so this compares signatures
// and not the encoding of the action. If both sides sign the same odd URL, the test still passes.
TEST(SignerTest, SignaturesMatchTheReferenceSigner) {
  timeutil::FixedClock clock(FixedTime());
  Credentials plain{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  Credentials temp{"ASIATEMP", "secret/with+chars", "FwoGZXIvYXdzE//session+token="};
  std::vector<SignCase> cases = {
      {"query", "rds", "eu-west-1", "", "DescribeDBInstances", {{"MaxRecords", 20}}, plain},
      {"query with session token",
       "sts",
       "us-east-1",
       "",
       "AssumeRole",
       {{"RoleArn", "arn:aws:iam::123456789012:role/deploy"},
        {"RoleSessionName", "velkoran-a1"},
        {"ExternalId", "a1"},
        {"DurationSeconds", 43200}},
       temp},
      {"ec2 lists, cn partition",
       "ec2",
       "cn-north-1",
       "",
       "DescribeVpcPeeringConnections",
       {{"Filters", {{{"Name", "status-code"}, {"Values", {"active"}}}}}},
       plain},
      {"json 1.1",
       "ecr",
       "ap-south-1",
       "",
       "CreateRepository",
       {{"RepositoryName", "team/app"}},
       plain},
      {"rest path escaping",
       "eks",
       "us-west-2",
       "",
       "DescribeNodegroup",
       {{"ClusterName", "prod cluster"}, {"NodegroupName", "ng/1~x"}},
       temp},
      {"rest query escaping",
       "kafka",
       "eu-central-1",
       "",
       "ListClusters",
       {{"ClusterNameFilter", "a b&c=d/é*"}, {"MaxResults", 100}},
       plain},
      {"s3 over https",
       "s3",
       "eu-west-2",
       "",
       "GetBucketTagging",
       {{"Bucket", "my-bucket"}},
       plain},
      {"s3 over http, path style",
       "s3",
       "us-east-1",
       "http://127.0.0.1:9000",
       "GetBucketTagging",
       {{"Bucket", "My.Bucket"}},
       temp},
      {"s3 in cn", "s3", "cn-northwest-1", "", "ListBuckets", Json::object(), temp},
  };
  // Filled in step with `ours`, one entry for each case, so index i means the same case in all
  // three lists. The reference runs once after the loop, which saves a Python start per case.
  nlohmann::json ref_cases = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    Config cfg;
    cfg.region = c.region;
    cfg.credentials = c.creds;
    cfg.endpoint_override = c.endpoint;
    // Lent by pointer, so the clock is declared outside the loop and outlives each Client.
    cfg.clock = &clock;
    auto req = Client(c.service, cfg).SignedRequest(c.action, c.input);
    ASSERT_TRUE(req.ok()) << c.name << ": " << req.error().Message();
    // The reference gets SigningName(service), not the client's own key for the service, because
    // the credential scope holds the signing name. The tests that call SignV4 directly pass one
    // string to both sides instead.
    ref_cases.push_back(Case(*req, c.creds, c.region, SigningName(c.service)));
    ours.push_back(req->Header("Authorization"));
  }
  auto ref = Reference(ref_cases);
  // Must stay an ASSERT: when the reference fails, `ref` is empty, and the loop below would read
  // past its end.
  ASSERT_EQ(ref.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ours[i], ref[i]) << cases[i].name << "\n" << ref_cases[i].dump();
  }
}

// Queries written out of order (upper case before lower, a repeated name
// with its values reversed) are signed in the canonical order.
TEST(SignerTest, UnsortedQueriesAreSignedInCanonicalOrder) {
  Credentials plain{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  Credentials temp{"ASIATEMP", "secret/with+chars", "FwoGZXIvYXdzE//session+token="};
  struct RawCase {
    std::string service, region, url;
    Credentials creds;
  };
  // In canonical order the kafka query becomes clusterNameFilter=a, clusterNameFilter=b,
  // maxResults=100, nextToken=t%2F2: by name, then by value. In the S3 query "Marker" moves from
  // last to first, since capitals sort before lower case by byte value.
  const std::vector<RawCase> cases = {
      {"rds", "eu-west-1",
       "https://rds.eu-west-1.amazonaws.com/"
       "?Version=2014-10-31&MaxRecords=20&Action=DescribeDBInstances",
       plain},
      {"kafka", "eu-central-1",
       "https://kafka.eu-central-1.amazonaws.com/v1/clusters"
       "?nextToken=t%2F2&maxResults=100&clusterNameFilter=b&clusterNameFilter=a",
       temp},
      {"s3", "eu-west-2",
       "https://my-bucket.s3.eu-west-2.amazonaws.com/"
       "?prefix=logs%2F&list-type=2&delimiter=%2F&Marker=z",
       plain},
  };
  nlohmann::json ref_cases = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    // Built by hand so that the query reaches SignV4 in the order written above. Method and body
    // keep their defaults, which Case passes on.
    HttpRequest req;
    req.url = c.url;
    SignV4(req, c.creds, c.region, c.service, FixedTime());
    // Runs after SignV4 has added its headers to `req`; Case leaves those out again, so both sides
    // start from the same unsigned request.
    ref_cases.push_back(Case(req, c.creds, c.region, c.service));
    ours.push_back(req.Header("Authorization"));
  }
  auto ref = Reference(ref_cases);
  ASSERT_EQ(ref.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ours[i], ref[i]) << cases[i].url;
}

// Header values are signed with their blanks folded as botocore folds them:
// none before or after, one space for each inner run of spaces and tabs, and
// the values of a repeated name joined by ",".
TEST(SignerTest, HeaderValuesAreSignedWithTheirBlanksFolded) {
  Credentials plain{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  // The two "Repeated" values fold to "one two,three", and "Blank" folds to an empty value.
  // "Separators" goes beyond spaces and tabs: Python's split() also breaks at \v, \f and \x1c to
  // \x1f, which gives "a b c d". Its literal is written in two pieces because "\x1fd" would be
  // read as one hex escape.
  const Headers headers = {
      {"X-Amz-Meta-Lead", "   lead"},
      {"X-Amz-Meta-Trail", "trail \t "},
      {"X-Amz-Meta-Inner", "a    b\t\tc \t d"},
      {"X-Amz-Meta-Blank", " \t "},
      {"X-Amz-Meta-Repeated", "  one  two "},
      {"X-Amz-Meta-Repeated", "\tthree"},
      {"X-Amz-Meta-Plain", "x"},
      {"X-Amz-Meta-Separators", "\va\fb\x1c\x1d c\x1e\x1f" "d\v"},
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sts", "https://sts.us-east-1.amazonaws.com/?Action=GetCallerIdentity&Version=2011-06-15"},
      {"s3", "https://my-bucket.s3.eu-west-2.amazonaws.com/notes.txt"},
  };
  nlohmann::json ref_cases = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& [service, url] : cases) {
    HttpRequest req;
    req.method = "PUT";
    req.url = url;
    req.headers = headers;
    // The region has to agree with the one in the case's URL, and the same choice is repeated for
    // Case below. Change both together, or the two credential scopes differ.
    SignV4(req, plain, service == "s3" ? "eu-west-2" : "us-east-1", service, FixedTime());
    ref_cases.push_back(Case(req, plain, service == "s3" ? "eu-west-2" : "us-east-1", service));
    ours.push_back(req.Header("Authorization"));
  }
  auto ref = Reference(ref_cases);
  ASSERT_EQ(ref.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ours[i], ref[i]) << cases[i].first;
}

TEST(SignerTest, EndpointsFollowThePartition) {
  Config cfg;
  cfg.region = "cn-northwest-1";
  EXPECT_EQ(*ResolveEndpoint("ec2", cfg), "https://ec2.cn-northwest-1.amazonaws.com.cn");
  cfg.region = "eu-west-3";
  EXPECT_EQ(*ResolveEndpoint("elb", cfg), "https://elasticloadbalancing.eu-west-3.amazonaws.com");
  EXPECT_EQ(*ResolveEndpoint("ecr", cfg), "https://api.ecr.eu-west-3.amazonaws.com");
  // An entry for one service replaces its whole derived host, "api." prefix included. The trailing
  // slash is dropped, so callers can append a path that starts with "/".
  cfg.service_endpoints["ecr"] = "http://127.0.0.1:1/";
  EXPECT_EQ(*ResolveEndpoint("ecr", cfg), "http://127.0.0.1:1");
  // The entry for "ecr" is still set, but "ec2" has none and needs the region to form a host.
  cfg.region.clear();
  auto missing = ResolveEndpoint("ec2", cfg);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "MissingRegion: could not find region configuration");
}

TEST(SignerTest, PresignedEksTokenMatchesTheReference) {
  timeutil::FixedClock clock(FixedTime());
  struct TokenCase {
    std::string region;
    Credentials creds;
  };
  std::vector<TokenCase> cases = {
      {"us-west-2", {"AKIDEXAMPLE", "secret", ""}},
      {"cn-north-1", {"ASIATEMP", "secret/2", "token+/="}},
  };
  nlohmann::json ref_cases = nlohmann::json::array();
  std::vector<EksToken> ours;
  for (const auto& c : cases) {
    Config cfg;
    cfg.region = c.region;
    cfg.credentials = c.creds;
    cfg.clock = &clock;
    auto token = GetEksToken(cfg, "prod-cluster");
    ASSERT_TRUE(token.ok()) << token.error().Message();
    ours.push_back(*token);
    // Rebuilds by hand the request that GetEksToken is expected to presign. It is never signed
    // here, so Case has nothing to strip, and "x-k8s-aws-id" goes through to be signed.
    HttpRequest req;
    req.url = *ResolveEndpoint("sts", cfg) + "/?Action=GetCallerIdentity&Version=2011-06-15";
    req.SetHeader("x-k8s-aws-id", "prod-cluster");
    // The 60 is the lifetime in seconds written into the presigned URL. It is separate from the
    // token's own expiration, checked below as 14 minutes after the clock reading.
    ref_cases.push_back(Case(req, c.creds, c.region, "sts", 60));
  }
  auto ref = Reference(ref_cases);
  ASSERT_EQ(ref.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& url = ref[i];
    // Comparing the encoded URL whole also catches a difference in parameter order or escaping,
    // not just in the signature. The plain URL is printed because the base64 text is hard to read.
    EXPECT_EQ(ours[i].token, "k8s-aws-v1." + strutil::WebSafeBase64Escape(url)) << url;
    EXPECT_EQ(ours[i].expiration, FixedTime() + std::chrono::minutes(14));
  }
}

}  // namespace
}  // namespace aws

// The AWS account integration against a real moto_server on loopback (and a
// loopback fake for what moto lacks and for injected failures): sessions,
// the regional fan-outs over resources made by an independent client, the
// collection's filter and sort, paging and time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

#include "pkg/aws/errors.h"
#include "pkg/basic/aws_regions.h"
#include "pkg/config/envconf.h"
#include "pkg/models/aws_test_fixture.h"
#include "pkg/models/errors.h"
#include "pkg/models/rows.h"
#include "pkg/workpool/workpool.h"
#include "tests/fake_server.h"
#include "tests/log_capture.h"
#include "tests/moto_server.h"
#include "tests/process_runner.h"
#include "tests/scoped_env.h"
#include "tests/thread_peak.h"

namespace models {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;
using testfixtures::RecordedRequest;

// Drives the integration row through its public methods and compares what comes back with seeded
// resources or canned answers. The fixture seeds a mock AWS server once for the suite; a test that
// needs other behaviour points an endpoint variable at its own server through ScopedEnv, which
// lasts for the test's scope. The worker pool and the call limits are process-wide, so the tests
// that change them put them back before they assert on the results. The last test works on
// hand-built records and sends no requests.
std::vector<std::string> Names(const std::vector<Json>& items, const char* key) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i[key].is_string() ? i[key].get<std::string>() : "");
  return out;
}

// Seeding runs once, and its outcome is kept as text, where empty means success. SetUp checks that
// text before the base set-up, so after a failed seeding each test stops with the script's message
// instead of a confusing mismatch later.
class AwsTest : public awstest::AwsRowTest {
 protected:
  static void SetUpTestSuite() {
    // The label domain is handed to the script so that the tag keys it writes agree with those
    // EnvironmentTagKey builds.
    seed_error_ = new std::string(awstest::SeedMoto("seed_moto.py", {LabelDomain()}));
  }

  void SetUp() override {
    ASSERT_TRUE(seed_error_->empty()) << *seed_error_;
    AwsRowTest::SetUp();
  }

  static std::string* seed_error_;
};
std::string* AwsTest::seed_error_ = nullptr;

// An STS stand-in that records AssumeRole calls and answers with fixed keys.
CannedResponse AssumeRoleAnswer() {
  // These keys differ from the row's "AKIDROW" and the platform's "AKIDPLATFORM", so a session's
  // key id shows which path produced it.
  return CannedResponse::Text(
      "200 OK", "text/xml",
      R"(<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <AssumeRoleResult><Credentials><AccessKeyId>ASIATEMP</AccessKeyId><SecretAccessKey>tempsecret</SecretAccessKey>
  <SessionToken>temptoken</SessionToken><Expiration>2030-01-02T03:04:05Z</Expiration></Credentials>
  <AssumedRoleUser><Arn>arn:aws:sts::123456789012:assumed-role/deploy/velkoran-a1b2c3</Arn></AssumedRoleUser>
  </AssumeRoleResult><ResponseMetadata><RequestId>r1</RequestId></ResponseMetadata></AssumeRoleResponse>)");
}

TEST_F(AwsTest, SessionsUseStoredKeysOrAssumeTheRole) {
  FakeServer sts;
  sts.SetHandler([](const RecordedRequest&) { return AssumeRoleAnswer(); });
  // Only the STS endpoint is redirected, so the fake's request count is exactly the number of STS
  // calls.
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_STS", sts.BaseUrl()}});
  struct Case {
    std::string name, status, type;
    bool assumes;
  } cases[] = {
      {"disconnected admin uses stored keys", "disconnected", "admin", false},
      {"Connected (capital C) is not connected", "Connected", "admin", false},
      {"connected but not admin", "connected", "readonly", false},
      {"connected admin assumes the role", "connected", "admin", true},
  };
  for (const auto& c : cases) {
    // Each case changes a copy, so no status or role carries over into the next case.
    AWSIntegration row = row_;
    row.Status = c.status;
    row.ConnectionType = c.type;
    row.AWSRole = "arn:aws:iam::123456789012:role/deploy";
    // A stored token is set in every case; otherwise the empty token expected below would prove
    // nothing.
    row.AWSSessionToken = rowstore::Bytes{"stored-token"};
    size_t before = sts.RequestCount();
    auto s = row.GetSession(ctx_, "eu-west-1");
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    EXPECT_EQ(s->region, "eu-west-1");
    // The fake counts across the whole loop, so the difference is what belongs to this case: one
    // AssumeRole call for the last case, none for the first three.
    EXPECT_EQ(sts.RequestCount() - before, c.assumes ? 1u : 0u) << c.name;
    if (c.assumes) {
      EXPECT_EQ(s->credentials.access_key_id, "ASIATEMP");
      EXPECT_EQ(s->credentials.session_token, "temptoken");
      auto req = sts.Requests().back();
      // The role must be requested with the platform user's key, not the row's. The key id is
      // readable in the credential part of the signature header.
      EXPECT_NE(req.Header("Authorization").find("Credential=AKIDPLATFORM/"), std::string::npos);
      // The body is form-encoded, so ":" in the role ARN shows as %3A and "/" as %2F.
      for (const char* part :
           {"Action=AssumeRole", "RoleSessionName=velkoran-a1b2c3", "ExternalId=a1b2c3",
            "DurationSeconds=43200", "RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fdeploy"}) {
        EXPECT_NE(req.body.find(part), std::string::npos) << part << " in " << req.body;
      }
    } else {
      EXPECT_EQ(s->credentials.access_key_id, "AKIDROW") << c.name;
      EXPECT_EQ(s->credentials.session_token, "") << c.name;  // the stored token is never used
    }
  }
  // GenerateKeys needs "connected" only; the connection type is not looked at.
  AWSIntegration row = row_;
  row.Status = "Connected";
  EXPECT_EQ(row.GenerateKeys(ctx_, "eu-west-1").error(), ErrAccountNotConnected);
  row.Status = "connected";
  row.ConnectionType = "readonly";
  // The same "readonly" type made GetSession use the stored keys in the third case above; here the
  // role is assumed all the same.
  auto keys = row.GenerateKeys(ctx_, "eu-west-1");
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  EXPECT_EQ(keys->AccessKeyID, "ASIATEMP");
  EXPECT_TRUE(keys->CanExpire);
  row.ConnectionType = "admin";
  // The type is "admin" again, so GetSessionV2 takes the role path; with "readonly" it would
  // return the stored keys and an empty token.
  auto v2 = row.GetSessionV2(ctx_, "eu-west-1");
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(v2->credentials.session_token, "temptoken");
}

TEST_F(AwsTest, RegionsThatAreNotRegionNamesReachNoService) {
  // Neither the customer's keys nor the platform's own (for the role) are
  // sent anywhere for such a region.
  FakeServer sts;
  sts.SetHandler([](const RecordedRequest&) { return AssumeRoleAnswer(); });
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_STS", sts.BaseUrl()}});
  // The two statuses fail at different points: "disconnected" while the session is built from the
  // stored keys, "connected" while the platform session is built, before AssumeRole could be sent.
  for (const char* status : {"disconnected", "connected"}) {
    AWSIntegration row = row_;
    row.Status = status;
    row.ConnectionType = "admin";
    row.AWSRole = "arn:aws:iam::123456789012:role/deploy";
    for (const char* region : {"attacker.example/#", "eu-west-1.attacker.example"}) {
      SCOPED_TRACE(std::string(status) + " " + region);
      std::string want = std::string("InvalidRegion: \"") + region + "\" is not an AWS region name";
      auto s = row.GetSession(ctx_, region);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Message(), want);
      auto v2 = row.GetSessionV2(ctx_, region);
      ASSERT_FALSE(v2.ok());
      EXPECT_EQ(v2.error().Message(), want);
      EXPECT_FALSE(row.EC2Client(ctx_, region).ok());
      EXPECT_FALSE(row.EKSListAllowedInstanceTypes(ctx_, region).ok());
    }
  }
  // The count covers both statuses and both regions, including the client and instance-type calls,
  // so a single STS request from any of them would fail the test.
  EXPECT_EQ(sts.RequestCount(), 0u);
}

TEST_F(AwsTest, AssumedRoleSessionsReachTheServices) {
  // STS of moto itself: the temporary keys it hands out sign the next calls.
  row_.Status = "connected";
  row_.ConnectionType = "admin";
  row_.AWSRole = "arn:aws:iam::123456789012:role/deploy";
  auto s = row_.GetSession(ctx_, "us-east-1");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // AWS marks temporary access keys with the prefix "ASIA", which tells them apart from long-lived
  // keys.
  EXPECT_EQ(s->credentials.access_key_id.rfind("ASIA", 0), 0u) << s->credentials.access_key_id;
  EXPECT_FALSE(s->credentials.session_token.empty());
  // This call builds its own session, so it covers the whole chain: assume the role, sign with the
  // temporary keys, list and describe. One cluster is expected in this region.
  auto clusters = row_.DescribeAllClustersInRegion(ctx_, "eu-west-1");
  ASSERT_TRUE(clusters.ok()) << clusters.error().Message();
  ASSERT_EQ(clusters->size(), 1u);
  EXPECT_EQ((*clusters)[0].Cluster["Name"], "delta");
}

TEST_F(AwsTest, AssumeRoleFailureIsReturnedAsTheServiceSentIt) {
  FakeServer sts;
  sts.SetHandler([](const RecordedRequest&) {
    return CannedResponse::Text("403 Forbidden", "text/xml",
                                "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>"
                                "<Message>not authorized to assume</Message></Error>"
                                "<RequestId>req-9</RequestId></ErrorResponse>");
  });
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_STS", sts.BaseUrl()}});
  testfixtures::LogCapture log;
  row_.Status = "connected";
  row_.ConnectionType = "admin";
  // Going through EKSClient lets one failure show both log lines, the one from GetSession and the
  // one from the client factory, with the same message.
  auto s = row_.EKSClient(ctx_, "us-east-1");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(aws::ErrorCode(s.error()), "AccessDenied");
  // The expected text joins the service's code and message with the HTTP status and the request
  // id, so a wrapper that dropped any part would be noticed.
  EXPECT_EQ(s.error().Message(),
            "AccessDenied: not authorized to assume\n\tstatus code: 403, request id: req-9");
  EXPECT_TRUE(log.Has("Failed to assume role. Err: " + s.error().Message()));
  EXPECT_TRUE(log.Has("Could not get session. Err: " + s.error().Message()));
  // The platform user's secret key must not appear in any captured line, even on the failure path.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("platformsecret"), std::string::npos);
}

TEST_F(AwsTest, CallerIdentityAndBearerToken) {
  ASSERT_TRUE(row_.PopulateAWSArnAndAccountID(ctx_).ok());
  EXPECT_EQ(row_.AWSAccountID, "123456789012");
  EXPECT_NE(row_.AWSArn.find("arn:aws:"), std::string::npos);

  row_.AWSClusterID = rowstore::Bytes{"prod"};
  int writes = 0;
  // Stands in for the cache writer: it counts the calls and checks that the token has the EKS
  // prefix and stays valid for more than 13 minutes.
  auto write = [&](const std::string& token, timeutil::Time expiry) {
    ++writes;
    EXPECT_EQ(token.rfind("k8s-aws-v1.", 0), 0u);
    EXPECT_GT(expiry, timeutil::SystemClock().Now() + std::chrono::minutes(13));
    return errors::Ok();
  };
  // Five minutes of remaining life are enough: the cached text comes back unchanged and the writer
  // is not called.
  TokenCache fresh;
  fresh.Expiry = timeutil::SystemClock().Now() + std::chrono::minutes(5);
  fresh.Token = rowstore::Bytes{"cached"};
  auto t = row_.GetBearerToken(
      ctx_, [&]() -> errors::Result<TokenCache> { return fresh; }, write);
  EXPECT_EQ(*t, "cached");
  EXPECT_EQ(writes, 0);
  TokenCache stale = fresh;
  stale.Expiry = timeutil::SystemClock().Now() - std::chrono::seconds(1);
  // Three reasons to ignore the cache: an entry that expired a second ago, a read that fails, and
  // an entry with a valid time but an empty token. Each must lead to a new token.
  for (auto read : std::vector<GetTokenCacheFunc>{
           [&]() -> errors::Result<TokenCache> { return stale; },
           []() -> errors::Result<TokenCache> { return errors::Error("no cache"); },
           [&]() -> errors::Result<TokenCache> {
             TokenCache empty = fresh;
             empty.Token = rowstore::Bytes{};
             return empty;
           }}) {
    auto fresh_token = row_.GetBearerToken(ctx_, read, write);
    ASSERT_TRUE(fresh_token.ok()) << fresh_token.error().Message();
    EXPECT_EQ(fresh_token->rfind("k8s-aws-v1.", 0), 0u);
  }
  // One write per ignored cache entry. The hit on the fresh entry added none, so the total is 3.
  EXPECT_EQ(writes, 3);
}

TEST_F(AwsTest, ClustersAcrossRegionsFilteredAndSorted) {
  testfixtures::LogCapture log;
  AwsResources res;
  row_.DescribeAllClustersAndFilterByEnv(ctx_, res, "prod");
  ASSERT_TRUE(res.Clusters.has_value());
  // Needed before the order is compared, because the regional tasks append their results in
  // whatever order they finish.
  res.Sort();
  std::vector<std::string> names, regions;
  for (const auto& c : *res.Clusters) {
    names.push_back(c.Cluster["Name"]);
    regions.push_back(c.Region);
    ASSERT_TRUE(c.Nodegroups.has_value()) << c.Cluster["Name"];
    // The environment filter reaches into the node groups as well: of each cluster's groups only
    // the one named after it with "-tagged" is left.
    EXPECT_EQ(Names(*c.Nodegroups, "NodegroupName"),
              std::vector<std::string>{c.Cluster["Name"].get<std::string>() + "-tagged"});
  }
  // The order is by cluster name, descending. The regions confirm it: a sort by region would have
  // put the two us-east-1 clusters next to each other.
  EXPECT_EQ(names, (std::vector<std::string>{"gamma", "delta", "alpha"}));
  EXPECT_EQ(regions, (std::vector<std::string>{"us-east-1", "eu-west-1", "us-east-1"}));

  // AWS member names, null for absent members, times as RFC 3339.
  Json j = res.ToJson()["clusters"][0];
  EXPECT_EQ(j["region"], "us-east-1");
  EXPECT_TRUE(j["Cluster"].contains("CertificateAuthority"));
  EXPECT_TRUE(std::regex_match(j["Cluster"]["CreatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")))
      << j["Cluster"]["CreatedAt"];
  EXPECT_TRUE(j["Nodegroups"][0].contains("Tags"));

  auto all = row_.DescribeAllClusters(ctx_);
  // The unfiltered list has one cluster more than the "prod" list above.
  EXPECT_EQ(all.size(), 4u);
  auto beta = FilterClustersByName(all, "beta");
  ASSERT_TRUE(beta.has_value());
  EXPECT_EQ(beta->size(), 1u);
  // Names are compared with their case, and a search without a match gives an absent list, not an
  // empty one.
  EXPECT_FALSE(FilterClustersByName(all, "Beta").has_value());
  EXPECT_EQ(FilterClustersByEnvironment(all, "staging")->size(), 1u);
}

TEST_F(AwsTest, BucketsCarryingTheEnvironmentTag) {
  auto lists = row_.ListBucketsInEnvironment(ctx_, "prod");
  ASSERT_TRUE(lists.ok());
  // moto answers ListBuckets with every bucket of the partition in each of
  // its regions; the buckets were made in the aws partition, not in aws-cn.
  std::set<std::string> regions;
  for (const auto& b : *lists) {
    regions.insert(b.Region);
    EXPECT_EQ(Names(b.Buckets.get<std::vector<Json>>(), "Name"),
              std::vector<std::string>{"prod-logs"});
    EXPECT_TRUE(b.Owner.is_object());
  }
  std::set<std::string> expected;
  // The expected set is built from the fixed region list, so it follows the list when regions are
  // added. Only the "cn-" regions are left out.
  for (const auto& r : basic::AWSRegions()) {
    if (r.rfind("cn-", 0) != 0) expected.insert(r);
  }
  EXPECT_EQ(regions, expected);
  // The tag is stored as "true", so "TRUE" must not match. For a single region, finding no bucket
  // is an error, while the all-region query simply has no entry for such a region.
  auto none = row_.ListBucketsWithTagInRegion(ctx_, "us-east-1", EnvironmentTagKey("prod"), "TRUE");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), ErrNoS3BucketInRegion);
}

// 100 buckets in every region of a moto_server of its own: a region task
// per region and a tagging call per bucket, on a pool of 8 threads.
TEST_F(AwsTest, FanOutOverManyBucketsStaysWithinThePool) {
  // A separate server keeps the hundred buckets per region away from the shared one, whose bucket
  // lists other tests compare exactly.
  testfixtures::MotoServer moto;
  ASSERT_TRUE(moto.Started().ok()) << moto.Started().error().Message();
  std::string seeded =
      awstest::SeedMotoAt(moto.Endpoint(), "seed_buckets.py", {LabelDomain(), "load", "100"});
  ASSERT_TRUE(seeded.empty()) << seeded << moto.Log();
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL", moto.Endpoint()}});
  constexpr int kPool = 8;
  workpool::Configure({.size = kPool});
  // Sampling starts after the pool is configured and stops before it is reset, so the peak belongs
  // to the listing alone.
  testfixtures::ThreadPeak peak;
  auto lists = row_.ListBucketsInEnvironment(ctx_, "load");
  int most = peak.Stop();
  // The default pool comes back before the assertions, because a failed ASSERT leaves the test at
  // once and would pass the small pool on to later tests.
  workpool::Configure({});
  ASSERT_TRUE(lists.ok()) << lists.error().Message();
  size_t regions = 0;
  for (const auto& r : basic::AWSRegions()) regions += r.rfind("cn-", 0) == 0 ? 0 : 1;
  ASSERT_EQ(lists->size(), regions);
  for (const auto& b : *lists) EXPECT_EQ(b.Buckets.size(), 100u) << b.Region;
  // The bound is the thread count before the call, plus the 8 workers, plus a margin of 4.
  // Starting from 5 threads, up to 17 are accepted; one thread per bucket would go far beyond
  // that.
  EXPECT_LE(most, peak.start() + kPool + 4) << "threads before: " << peak.start();
}

// No worker can be started: the listing is an error, and the process goes on.
TEST_F(AwsTest, AFanOutWhoseThreadsCannotStartIsAnError) {
  // Throws what std::thread itself throws when the system has no thread to give, so the pool meets
  // the failure without the machine being exhausted.
  workpool::Configure({.size = 4, .starter = [](std::function<void()>) -> std::thread {
                         throw std::system_error(EAGAIN, std::generic_category(),
                                                 "Resource temporarily unavailable");
                       }});
  auto lists = row_.ListBucketsInEnvironment(ctx_, "prod");
  // A second query over a single region fans out over its clusters, so it must report the same
  // failure as the query over all regions.
  auto clusters = row_.DescribeAllClustersInRegion(ctx_, "us-east-1");
  workpool::Configure({});
  ASSERT_FALSE(lists.ok());
  EXPECT_NE(lists.error().Message().find("could not start a worker thread"), std::string::npos)
      << lists.error().Message();
  ASSERT_FALSE(clusters.ok());
  EXPECT_NE(clusters.error().Message().find("could not start a worker thread"), std::string::npos)
      << clusters.error().Message();
}

TEST_F(AwsTest, DatabasesCachesDomainsPeeringAndKafka) {
  testfixtures::LogCapture log;
  AwsResources res;
  // The six queries share one record, and each fills its own list, so a list that is filled by the
  // wrong query shows up in the counts below.
  row_.DescribeRDSInstancesForAllRegion(ctx_, res);
  row_.DescribeAuroraInstancesForAllRegion(ctx_, res);
  row_.DescribeElasticacheClustersInAllRegion(ctx_, res);
  row_.DescribeElasticsearchInAllRegion(ctx_, res);
  row_.MongoDBVpcPeeringListForAllRegions(ctx_, res);
  row_.KafkaListClustersForAllRegions(ctx_, res);
  // Shows that the fan-out covers the whole region list, including a region for which no results
  // are expected.
  EXPECT_TRUE(log.Has("Region: cn-north-1"));

  // Tests for presence before the lists are dereferenced; reading an absent optional would be
  // undefined behaviour.
  ASSERT_TRUE(res.RDS && res.Aurora && res.Elasticache && res.Elasticsearch && res.Msk &&
              res.MongoDBAtlasVPCPeeringConnection);
  res.Sort();
  ASSERT_EQ(res.RDS->size(), 2u);
  EXPECT_EQ((*res.RDS)[0].Region, "us-east-1");
  // Typed "rds" in any case; the key must match exactly; sorted by DBName, descending.
  EXPECT_EQ(
      Names((*res.RDS)[0].RDS["DBInstances"].get<std::vector<Json>>(), "DBInstanceIdentifier"),
      (std::vector<std::string>{"db-b", "db-a"}));
  ASSERT_EQ(res.Aurora->size(), 1u);
  EXPECT_EQ((*res.Aurora)[0].RDS["DBInstances"][0]["DBInstanceIdentifier"], "db-c");
  EXPECT_EQ(res.Elasticache->size(), 2u);
  EXPECT_EQ(res.Elasticsearch->size(), 12u);  // three batches: 5, 5, 2
  EXPECT_EQ(res.Msk->size(), 2u);
  // moto ignores the "status-code" filter the query sends, so its pending
  // connection shows too; the environment filter below keeps the tagged one.
  EXPECT_GE(res.MongoDBAtlasVPCPeeringConnection->size(), 1u);
  // No DocumentDB query ran in this test, so its list must still be absent, and not present but
  // empty.
  EXPECT_FALSE(res.DocumentDb.has_value());

  res.FilterByEnvironment("prod");
  ASSERT_EQ(res.RDS->size(), 2u);  // entries stay; eu-west-1's instances are gone
  // When no instance of a region keeps the tag, the instance list becomes null while the region's
  // entry stays, so the count above is still 2.
  EXPECT_TRUE((*res.RDS)[1].RDS["DBInstances"].is_null());
  EXPECT_EQ(res.Elasticache->size(), 1u);
  // Two caches went in; the filter compares their tag lists and keeps the one made for this
  // environment.
  EXPECT_EQ((*res.Elasticache)[0].Cluster["CacheClusterId"], "cache-prod");
  ASSERT_EQ(res.Elasticsearch->size(), 1u);
  EXPECT_EQ((*res.Elasticsearch)[0].ElasticsearchDomainStatus["DomainName"], "dom-00");
  // moto's ListClusters carries no tags, so no MSK cluster keeps the filter.
  EXPECT_FALSE(res.Msk.has_value());
  ASSERT_EQ(res.MongoDBAtlasVPCPeeringConnection->size(), 1u);
  EXPECT_EQ((*res.MongoDBAtlasVPCPeeringConnection)[0].MongoVpcPeeringConnection["Status"]["Code"],
            "active");
  EXPECT_EQ((*res.MongoDBAtlasVPCPeeringConnection)[0].Region, "us-west-2");
  Json j = res.ToJson();
  // Absent lists are written as null and their keys stay in the object, both for a list that was
  // not queried here and for the clusters.
  EXPECT_TRUE(j["document_db"].is_null());
  EXPECT_TRUE(j["clusters"].is_null());
}

TEST_F(AwsTest, InstanceTypesZonesAndVpcs) {
  // The four types cover plain x86, GPU, Arm and an unknown name. The unknown one is a successful
  // answer without a value, which callers must tell apart from a failed look-up.
  struct Case {
    std::string type;
    std::optional<std::string> ami;
  } cases[] = {{"t3.micro", "AL2_x86_64"},
               {"g4ad.2xlarge", "AL2_x86_64_GPU"},
               {"m6g.large", "AL2_ARM_64"},
               {"no.such", std::nullopt}};
  for (const auto& c : cases) {
    auto ami = row_.GetAMITypeForInstance(ctx_, "us-east-1", c.type);
    ASSERT_TRUE(ami.ok()) << ami.error().Message();
    EXPECT_EQ(*ami, c.ami) << c.type;
  }
  auto zones = row_.DescribeAvailabilityZones(ctx_, "eu-west-1");
  ASSERT_TRUE(zones.ok());
  EXPECT_FALSE((*zones)["AvailabilityZones"].empty());
  auto vpcs = row_.DescribeExistingVpcs(ctx_, "us-west-2");
  ASSERT_TRUE(vpcs.ok());
  // The size is asserted before the first element is read, so a missing seed stops the test here.
  ASSERT_GE((*vpcs)["Vpcs"].size(), 3u);
  std::string vpc = (*vpcs)["Vpcs"][0]["VpcId"];
  auto sgs = row_.DescribeVpcSecurityGroups(ctx_, "us-west-2", vpc);
  ASSERT_TRUE(sgs.ok());
  // Each returned group must belong to the VPC asked for, which shows that the id is applied as a
  // filter.
  for (const auto& g : (*sgs)["SecurityGroups"]) EXPECT_EQ(g["VpcId"], vpc);
  EXPECT_TRUE(row_.DescribeVpcSubnets(ctx_, "us-west-2", vpc).ok());
}

// What moto lacks (DocumentDB) and failures it cannot make: a loopback fake.
TEST_F(AwsTest, DocumentDbPagesAndDeniedTags) {
  FakeServer docdb;
  docdb.SetHandler([](const RecordedRequest& r) {
    // The ARN is built from the id, so the tag requests that follow can be told apart by the
    // cluster they name.
    auto cluster = [](const std::string& id) {
      return "<DBCluster><DBClusterIdentifier>" + id +
             "</DBClusterIdentifier><DBClusterArn>arn:" + id +
             "</DBClusterArn><Engine>docdb</Engine></DBCluster>";
    };
    std::string body;
    // The first page holds doc-a and doc-b with a marker. The request that sends the marker back
    // gets doc-c and no marker, which ends the paging.
    if (r.body.find("Action=DescribeDBClusters") != std::string::npos) {
      bool second = r.body.find("Marker=page2") != std::string::npos;
      body = "<DescribeDBClustersResponse><DescribeDBClustersResult><DBClusters>" +
             (second ? cluster("doc-c") : cluster("doc-a") + cluster("doc-b")) + "</DBClusters>" +
             (second ? "" : "<Marker>page2</Marker>") +
             "</DescribeDBClustersResult></DescribeDBClustersResponse>";
    } else if (r.body.find("arn%3Adoc-b") != std::string::npos) {
      // The tags of doc-b are refused. The ARN's colon arrives form-encoded, hence %3A in the
      // search text.
      return CannedResponse::Text(
          "403 Forbidden", "text/xml",
          "<ErrorResponse><Error><Code>AccessDenied</Code></Error></ErrorResponse>");
    } else {
      body = "<ListTagsForResourceResponse><ListTagsForResourceResult><TagList><Tag><Key>" +
             EnvironmentTagKey("prod") +
             "</Key><Value>true</Value></Tag></TagList></ListTagsForResourceResult></"
             "ListTagsForResourceResponse>";
    }
    return CannedResponse::Text("200 OK", "text/xml", body);
  });
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_DOCDB", docdb.BaseUrl()}});
  auto list = row_.DocumentDBListInstances(ctx_, "eu-central-1");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_TRUE(list->has_value());
  std::vector<std::string> ids;
  for (const auto& d : **list) ids.push_back(d.DBCluster["DBClusterIdentifier"]);
  // The cluster whose tags could not be read is left out, and the rest of the list survives: three
  // clusters over two pages give two results.
  EXPECT_EQ(ids, (std::vector<std::string>{"doc-a", "doc-c"}));
  EXPECT_NE(docdb.Requests()[0].body.find("Filters.Filter.1.Name=engine"), std::string::npos)
      << docdb.Requests()[0].body;

  AwsResources res;
  row_.DocumentDbDescribeInAllRegionsAndFilteredByEnv(ctx_, res, "prod");
  ASSERT_TRUE(res.DocumentDb.has_value());
  // The fake answers alike for each region, so each contributes doc-a and doc-c. With 20 regions,
  // for example, 40 entries would be expected.
  EXPECT_EQ(res.DocumentDb->size(), 2u * basic::AWSRegions().size());
}

TEST_F(AwsTest, FailuresThrottlingPagingAndTimeOuts) {
  std::atomic<int> calls{0};
  FakeServer fake;
  fake.SetHandler([&](const RecordedRequest& r) {
    // The counter is atomic because requests can arrive on several threads. It counts every
    // request, and the cluster listing is the first one sent, so n is 1 for that call.
    int n = ++calls;
    if (r.Path() == "/clusters") {  // EKS ListClusters: throttled once, then two pages
      if (n == 1) {
        return CannedResponse::Json(
            "429 Too Many Requests",
            R"({"__type":"ThrottlingException","message":"Rate exceeded"})");
      }
      // Without the token the first page is served, also for the retry after the throttled call;
      // with it, the last page, which has no further token.
      if (r.Query().find("nextToken=t2") == std::string::npos) {
        return CannedResponse::Json("200 OK", R"({"clusters":["one"],"nextToken":"t2"})");
      }
      return CannedResponse::Json("200 OK", R"({"clusters":["two"]})");
    }
    // Has to be tested before the next branch: a node-group path also begins with "/clusters/" and
    // would otherwise be answered with the server error.
    if (r.Path().find("/node-groups") != std::string::npos) {
      return CannedResponse::Json("200 OK", R"({"nodegroups":[]})");
    }
    if (r.Path().rfind("/clusters/", 0) == 0) {
      return CannedResponse::Json("500 Internal Server Error",
                                  R"({"__type":"ServerException","message":"broken"})");
    }
    return CannedResponse::Json("400 Bad Request", "{}");
  });
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL", fake.BaseUrl()}});
  testfixtures::LogCapture log;
  auto clusters = row_.DescribeAllClustersInRegion(ctx_, "us-east-1");
  ASSERT_TRUE(clusters.ok()) << clusters.error().Message();
  ASSERT_EQ(clusters->size(), 2u);  // both pages
  // A failed description does not drop the cluster: both entries stay in the result, with a null
  // Cluster.
  for (const auto& c : *clusters) EXPECT_TRUE(c.Cluster.is_null());
  EXPECT_TRUE(
      log.Has("Could not get cluster description for one. Err: ServerException: broken\n"
              "\tstatus code: 500, request id: "));
  // Three tries per describe call, then the service's error.
  int describes = 0;
  // Counts only the description path of one cluster, so the listing, the node groups and the other
  // cluster do not blur the number of tries.
  for (const auto& r : fake.Requests()) describes += r.Path() == "/clusters/one" ? 1 : 0;
  EXPECT_EQ(describes, 3);

  // An EC2 failure of the instance-type look-up is returned, not read as "no type".
  auto ami = row_.GetAMITypeForInstance(ctx_, "us-east-1", "t3.micro");
  ASSERT_FALSE(ami.ok());
  // The fake's last branch answers 400 with an empty object, which names no error code, so the
  // code is expected to come from the HTTP status.
  EXPECT_EQ(aws::ErrorCode(ami.error()), "BadRequest");
}

TEST_F(AwsTest, ARegionThatNeverAnswersIsBoundedByTheTimeOut) {
  // Before the server: its handler reads it until the server is joined.
  std::atomic<bool> stop{false};
  FakeServer silent;
  // The handler holds its answer until the test sets the flag, so the call can end only through
  // the client's own limit.
  silent.SetHandler([&](const RecordedRequest&) {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return CannedResponse::Json("200 OK", "{}");
  });
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_RDS", silent.BaseUrl()}});
  // Takes effect at once because the row builds a new session, and reads the limits, on each call.
  AwsCalls().limits.total_timeout = std::chrono::milliseconds(300);
  auto r = row_.DescribeRDSInstances(ctx_, "ap-east-1");
  // The limit is restored before the assertions, since a failed ASSERT would otherwise leave 300
  // ms in force for later tests.
  AwsCalls().limits.total_timeout = std::chrono::seconds(30);
  // Has to come before the first assertion: leaving the test with the flag unset would make the
  // server's destructor wait for a handler that does not return.
  stop = true;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("Timeout was reached"), std::string::npos)
      << r.error().Message();
}

TEST(AwsResourcesTest, FilterEdgeCases) {
  AwsResources res;
  res.FilterByEnvironment("prod");  // all absent: unchanged
  EXPECT_EQ(res.ToJson().dump(), AwsResources().ToJson().dump());
  res.Clusters.emplace();
  res.RDS.emplace();
  // The bucket carries no tag at all, so it would vanish if the filter touched this list.
  res.S3Buckets = std::vector<BucketsInRegion>{{Json::array({{{"Name", "x"}}}), nullptr, "r"}};
  std::string key = EnvironmentTagKey("prod");
  // The value differs from "true" only in its first letter, which is enough for the exact
  // comparison to drop the cluster.
  res.Clusters->push_back({Json{{"Name", "a"}, {"Tags", {{key, "True"}}}}, std::nullopt, "r"});
  res.Clusters->push_back({Json{{"Name", "b"}, {"Tags", {{key, "true"}}}},
                           std::vector<Json>{Json{{"Tags", nullptr}}}, "r"});
  // A null cluster is what a failed description leaves behind; the filter must cope with it and
  // drop it.
  res.Clusters->push_back({Json(), std::nullopt, "r"});
  res.FilterByEnvironment("prod");
  // Of three clusters, "a" fails on the value's case and the null one has no tags, so only "b" is
  // left.
  ASSERT_EQ(res.Clusters->size(), 1u);
  EXPECT_EQ((*res.Clusters)[0].Cluster["Name"], "b");
  EXPECT_FALSE((*res.Clusters)[0].Nodegroups.has_value());  // untagged node groups: absent
  EXPECT_TRUE(res.RDS.has_value());                         // an empty RDS list stays present
  EXPECT_EQ(res.S3Buckets->size(), 1u);                     // buckets are never filtered
  res.Clusters.emplace();
  res.FilterByEnvironment("prod");
  EXPECT_FALSE(res.Clusters.has_value());  // a present but empty cluster list becomes absent
}

}  // namespace
}  // namespace models

// The catalogues against moto_server (EC2 instance types and zones, RDS
// orderable options) and a loopback fake for the catalogues moto lacks
// (reserved cache nodes, Elasticsearch types, DocumentDB classes, engine
// versions, Kafka versions), their paging and failures.
#include <gtest/gtest.h>

#include <map>

#include "pkg/aws/errors.h"
#include "pkg/models/aws_test_fixture.h"
#include "tests/fake_server.h"
#include "tests/log_capture.h"

namespace models {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;
using testfixtures::RecordedRequest;

// Base for the tests that talk to moto. The catalogues read here come from moto's own data, so the
// tests check filters and selected rows rather than whole lists.
class CatalogTest : public awstest::AwsRowTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a moto that did not start is
    // reported by its own message and not as a series of failed AWS calls.
    ASSERT_TRUE(testfixtures::SharedMoto().Started().ok())
        << testfixtures::SharedMoto().Started().error().Message();
    AwsRowTest::SetUp();
  }
};

// Plain substring search, with no parsing of the form body: "Engine=postgres" is not found in
// "Engine=aurora-postgresql", which lets the tests tell the two requests apart. An empty part
// matches any text.
bool Has(const std::string& body, const std::string& part) {
  return body.find(part) != std::string::npos;
}

TEST_F(CatalogTest, EksInstanceTypesFromTheRegionsCatalogue) {
  auto types = row_.EKSListAllowedInstanceTypes(ctx_, "us-east-1");
  ASSERT_TRUE(types.ok()) << types.error().Message();
  // The optional stays unset when no type passes the filter, so it has to be checked before the
  // double dereference below.
  ASSERT_TRUE(types->has_value());
  std::map<std::string, Json> by_name;
  for (const auto& t : **types) by_name[t.Name] = t.ToJson();
  EXPECT_GT(by_name.size(), 100u);
  // Too small (1 GiB, 1 vCPU) or able to run on arm64: left out.
  for (const char* name : {"t3.micro", "t2.nano", "a1.large", "m6g.large"}) {
    EXPECT_EQ(by_name.count(name), 0u) << name;
  }
  // The filter's floor of 1536 MiB becomes 1 after whole division by 1024, hence a lower bound of
  // 1 and not 2. std::stoi throws on empty text, so a type without memory or CPU count would fail
  // here too.
  for (const auto& [name, j] : by_name) {
    EXPECT_GE(std::stoi(j["memory"].get<std::string>()), 1) << name;
    EXPECT_GE(std::stoi(j["v_cpus"].get<std::string>()), 2) << name;
  }
  // Comparing the dumped text pins the key order and the kinds as well as the values: sizes are
  // text, while gpus is a number and is_bare_metal a boolean.
  EXPECT_EQ(by_name["t3.small"].dump(),
            R"({"clock_speed":"2.5","instance_storage":"EBS-Only",)"
            R"("instance_storage_description":"EBS-Only","is_bare_metal":false,"memory":"2",)"
            R"("name":"t3.small","v_cpus":"2","gpus":0,"network_performance":"Up to 5 Gigabit",)"
            R"("ebs_bandwidth":"174","additional_values":null})");
  // `want` is Json so that one table can hold text, numbers and booleans, and the comparison stays
  // strict about kind: "75" does not equal 75.
  struct Case {
    const char* name;
    const char* key;
    Json want;
  } cases[] = {
      {"m5d.large", "instance_storage", "75"},
      {"m5d.large", "instance_storage_description", "1 * 75 GiB ssd"},
      {"m5d.large", "clock_speed", "3.1"},
      {"c3.8xlarge", "instance_storage", "640"},
      {"c3.8xlarge", "instance_storage_description", "2 * 320 GiB ssd"},
      {"c3.8xlarge", "ebs_bandwidth", "Unsupported"},
      {"c1.medium", "clock_speed", ""},  // no sustained clock speed given
      {"c1.medium", "memory", "1"},      // 1740 MiB
      {"g4dn.xlarge", "gpus", 1},
      {"m5.metal", "is_bare_metal", true},
      {"m5.metal", "memory", "384"},
  };
  for (const auto& c : cases) {
    // operator[] on the map would insert a null entry for a missing name, so presence is asserted
    // first and the test stops with that name.
    ASSERT_EQ(by_name.count(c.name), 1u) << c.name;
    EXPECT_EQ(by_name[c.name][c.key], c.want) << c.name << " " << c.key;
  }
}

// RDSListAllowedInstanceTypes takes its input by non-const reference and fills in a missing "Vpc",
// so the test looks at the input after the call as well as at the result.
TEST_F(CatalogTest, RdsInstanceOptionsAndKafkaConfigurationFromMoto) {
  Json input = {{"Engine", "aurora-postgresql"}};
  auto options = row_.RDSListAllowedInstanceTypes(ctx_, "us-east-1", input);
  ASSERT_TRUE(options.ok()) << options.status.error().Message();
  EXPECT_EQ(input["Vpc"], true);  // the caller's input now says so
  ASSERT_FALSE(options.value.empty());
  for (const auto& o : options.value) {
    Json j = o.ToJson();
    // The region is copied from the call's argument; the AWS record has no such member.
    EXPECT_EQ(j["region"], "us-east-1");
    EXPECT_EQ(j["engine"], "aurora-postgresql");
    EXPECT_TRUE(j.contains("additional_values"));
    // These members exist in the record type but are not filled from AWS, and an empty one is left
    // out of the JSON, so their keys must be missing altogether and not null.
    EXPECT_FALSE(j.contains("supportsClusters") || j.contains("supportsGlobalDatabases") ||
                 j.contains("outpostCapable") || j.contains("supportedEngineModes"))
        << j.dump();
  }
  // Only an absent or null "Vpc" gets the default, so an explicit false has to survive the call.
  Json keep = {{"Engine", "aurora-postgresql"}, {"Vpc", false}};
  EXPECT_TRUE(row_.RDSListAllowedInstanceTypes(ctx_, "us-east-1", keep).ok());
  EXPECT_EQ(keep["Vpc"], false);

  std::vector<std::string> brokers;
  // The broker list is fixed in the code and ignores both context and region, which is why an
  // empty region works here. The order is part of the expectation.
  for (const auto& b : row_.KafkaListSupportedInstanceTypes(ctx_, "")) brokers.push_back(b.Name);
  EXPECT_EQ(brokers, (std::vector<std::string>{
                         "kafka.t3.small", "kafka.m5.large", "kafka.m5.xlarge", "kafka.m5.2xlarge",
                         "kafka.m5.4xlarge", "kafka.m5.8xlarge", "kafka.m5.12xlarge",
                         "kafka.m5.16xlarge", "kafka.m5.24xlarge"}));
}

// Wraps `inner` in the two elements that AWS query-protocol answers carry: for the action
// DescribeDBEngineVersions these are DescribeDBEngineVersionsResponse and, inside it,
// DescribeDBEngineVersionsResult.
std::string Xml(const std::string& action, const std::string& inner) {
  return "<" + action + "Response><" + action + "Result>" + inner + "</" + action + "Result></" +
         action + "Response>";
}

// `extra` is raw XML put inside the offering. Without it the duration and prices are absent, which
// lets a test see how missing members come out.
std::string Offering(const std::string& id, const std::string& type, const std::string& product,
                     const std::string& extra = "") {
  return "<ReservedCacheNodesOffering><ReservedCacheNodesOfferingId>" + id +
         "</ReservedCacheNodesOfferingId><CacheNodeType>" + type +
         "</CacheNodeType><ProductDescription>" + product + "</ProductDescription>" + extra +
         "</ReservedCacheNodesOffering>";
}

// One fake for every catalogue moto lacks: two pages each, the second page
// of Kafka versions and DocumentDB classes failing while `fail_` is set.
class CatalogFakeTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // The handler is in place before the variables below send any client to the fake.
    fake_.SetHandler([this](const RecordedRequest& r) { return Answer(r); });
    // EC2 is not redirected, so availability zones still come from moto while the Kafka versions
    // come from the fake; the combined Kafka configuration test depends on this split. The object
    // is kept in a member so that the settings last through the test body.
    fake_env_ =
        std::make_unique<testfixtures::ScopedEnv>(std::map<std::string, std::optional<std::string>>{
            {"AWS_ENDPOINT_URL_ELASTICACHE", fake_.BaseUrl()},
            {"AWS_ENDPOINT_URL_ES", fake_.BaseUrl()},
            {"AWS_ENDPOINT_URL_DOCDB", fake_.BaseUrl()},
            {"AWS_ENDPOINT_URL_RDS", fake_.BaseUrl()},
            {"AWS_ENDPOINT_URL_KAFKA", fake_.BaseUrl()}});
  }

  // Chooses an answer from the request alone: by the action in the form body for the XML services,
  // by path for Elasticsearch and Kafka. The page is chosen by the token the client sends back, so
  // no page counter is kept and a test may list the same catalogue more than once.
  CannedResponse Answer(const RecordedRequest& r) {
    auto xml = [](const std::string& body) {
      return CannedResponse::Text("200 OK", "text/xml", body);
    };
    // Uses status 400 with an error code in the body; the tests read that code back through
    // aws::ErrorCode.
    auto refuse = [] {
      return CannedResponse::Text(
          "400 Bad Request", "text/xml",
          "<ErrorResponse><Error><Code>InvalidParameterValue</Code><Message>page refused</Message>"
          "</Error></ErrorResponse>");
    };
    const std::string& b = r.body;
    if (Has(b, "Action=DescribeReservedCacheNodesOfferings")) {
      // A request without the token gets page one, which carries the token. Page two carries none,
      // and that ends the paging.
      if (!Has(b, "Marker=p2")) {
        // Page one sets up the filter cases: o2 repeats the node type of o1 under the same
        // product, o3 differs from "redis" only by its capital letter, and o4 belongs to another
        // product.
        return xml(Xml(
            "DescribeReservedCacheNodesOfferings",
            "<Marker>p2</Marker><ReservedCacheNodesOfferings>" +
                Offering("o1", "cache.m5.large", "redis", "<Duration>31536000</Duration>") +
                Offering("o2", "cache.m5.large", "redis", "<Duration>94608000</Duration>") +
                Offering("o3", "cache.t3.micro", "Redis") +
                Offering("o4", "cache.r6g.large", "memcached") + "</ReservedCacheNodesOfferings>"));
      }
      // Page two tests the handling across pages: o5 sorts before everything on page one, o6
      // repeats the type of o1, and o7 is the first cache.t3.micro that really matches "redis".
      return xml(
          Xml("DescribeReservedCacheNodesOfferings",
              "<ReservedCacheNodesOfferings>" +
                  Offering("o5", "cache.c1.xlarge", "redis",
                           "<Duration>31536000</Duration><FixedPrice>100.5</FixedPrice>"
                           "<UsagePrice>0.25</UsagePrice><OfferingType>No Upfront</OfferingType>"
                           "<RecurringCharges><RecurringCharge><RecurringChargeAmount>0.1"
                           "</RecurringChargeAmount><RecurringChargeFrequency>Hourly"
                           "</RecurringChargeFrequency></RecurringCharge></RecurringCharges>") +
                  Offering("o6", "cache.m5.large", "redis") +
                  Offering("o7", "cache.t3.micro", "redis") + "</ReservedCacheNodesOfferings>"));
    }
    // DocumentDB and RDS share this action name, so the narrower test with the engine has to come
    // before the general one below, which would otherwise answer for both.
    if (Has(b, "Action=DescribeOrderableDBInstanceOptions") && Has(b, "Engine=docdb")) {
      // No LicenseModel is given, so the platform's JSON has to show it as null.
      auto option = [](const std::string& cls, const std::string& zones) {
        return "<OrderableDBInstanceOption><DBInstanceClass>" + cls +
               "</DBInstanceClass><Engine>docdb</Engine><EngineVersion>5.0.0</EngineVersion>"
               "<AvailabilityZones>" +
               zones +
               "</AvailabilityZones><Vpc>true</Vpc>"
               "</OrderableDBInstanceOption>";
      };
      if (!Has(b, "Marker=d2")) {
        return xml(Xml("DescribeOrderableDBInstanceOptions",
                       "<Marker>d2</Marker><OrderableDBInstanceOptions>" +
                           option("db.r5.large",
                                  "<AvailabilityZone><Name>eu-west-1a</Name></AvailabilityZone>") +
                           option("db.t3.medium", "") + "</OrderableDBInstanceOptions>"));
      }
      // Just the second page is refused, after the two options of the first have already been
      // handed over.
      if (fail_) return refuse();
      return xml(Xml("DescribeOrderableDBInstanceOptions", "<OrderableDBInstanceOptions>" +
                                                               option("db.r6g.large", "") +
                                                               "</OrderableDBInstanceOptions>"));
    }
    if (Has(b, "Action=DescribeOrderableDBInstanceOptions")) {  // RDS
      // Includes SupportsClusters, SupportsGlobalDatabases, OutpostCapable and
      // SupportedEngineModes on purpose: the listing test expects them to be dropped even though
      // the answer has them.
      auto option = [](const std::string& cls) {
        return "<OrderableDBInstanceOption><DBInstanceClass>" + cls +
               "</DBInstanceClass><Engine>postgres</Engine><EngineVersion>15.4</EngineVersion>"
               "<LicenseModel>postgresql-license</LicenseModel><MaxStorageSize>65536"
               "</MaxStorageSize><MinStorageSize>20</MinStorageSize><MultiAZCapable>true"
               "</MultiAZCapable><ReadReplicaCapable>true</ReadReplicaCapable><StorageType>gp3"
               "</StorageType><SupportsClusters>true</SupportsClusters><SupportsGlobalDatabases>"
               "true</SupportsGlobalDatabases><OutpostCapable>true</OutpostCapable>"
               "<SupportedEngineModes><member>provisioned</member></SupportedEngineModes>"
               "<SupportsStorageEncryption>true</SupportsStorageEncryption><Vpc>false</Vpc>"
               "<AvailableProcessorFeatures><AvailableProcessorFeature><Name>coreCount</Name>"
               "<DefaultValue>2</DefaultValue><AllowedValues>1,2</AllowedValues>"
               "</AvailableProcessorFeature></AvailableProcessorFeatures>"
               "</OrderableDBInstanceOption>";
      };
      // One flag decides both the class returned and whether a marker follows, so the two cannot
      // disagree.
      bool second = Has(b, "Marker=r2");
      return xml(Xml(
          "DescribeOrderableDBInstanceOptions",
          std::string(second ? "" : "<Marker>r2</Marker>") + "<OrderableDBInstanceOptions>" +
              option(second ? "db.m5.large" : "db.t3.micro") + "</OrderableDBInstanceOptions>"));
    }
    if (Has(b, "Action=DescribeDBEngineVersions")) {
      // An empty list without a marker: the call succeeds but yields no version, which is the case
      // where the result stays unset.
      if (Has(b, "Engine=none")) return xml(Xml("DescribeDBEngineVersions", "<DBEngineVersions/>"));
      // `desc` is either empty or a complete description element, so versions with and without a
      // description can be told apart in the output.
      auto version = [](const std::string& v, const std::string& desc) {
        return "<DBEngineVersion><Engine>aurora-postgresql</Engine><EngineVersion>" + v +
               "</EngineVersion><DBParameterGroupFamily>aurora-postgresql15"
               "</DBParameterGroupFamily><MajorEngineVersion>15</MajorEngineVersion>" +
               desc + "</DBEngineVersion>";
      };
      bool second = Has(b, "Marker=e2");
      return xml(Xml("DescribeDBEngineVersions",
                     std::string(second ? "" : "<Marker>e2</Marker>") + "<DBEngineVersions>" +
                         (second ? version("15.4", "")
                                 : version("15.2",
                                           "<DBEngineVersionDescription>Aurora PostgreSQL 15.2"
                                           "</DBEngineVersionDescription>") +
                                       version("15.3", "")) +
                         "</DBEngineVersions>"));
    }
    // rfind with position 0 is a prefix test. The rest of the path is the Elasticsearch version,
    // which the test checks through Requests.
    if (r.Path().rfind("/2015-01-01/es/instanceTypes/", 0) == 0) {
      if (!Has(r.Query(), "nextToken=n2")) {
        return CannedResponse::Json(
            "200 OK",
            R"({"ElasticsearchInstanceTypes":["m5.large.elasticsearch","c5.large.elasticsearch"],)"
            R"("NextToken":"n2"})");
      }
      return CannedResponse::Json("200 OK",
                                  R"({"ElasticsearchInstanceTypes":["r5.large.elasticsearch"]})");
    }
    if (r.Path() == "/v1/kafka-versions") {
      if (!Has(r.Query(), "nextToken=k2")) {
        return CannedResponse::Json(
            "200 OK", R"({"kafkaVersions":[{"version":"1.1.1","status":"DEPRECATED"},)"
                      R"({"version":"2.6.2","status":"ACTIVE"}],"nextToken":"k2"})");
      }
      // The first page has already delivered 2.6.2 by now, so a caller should receive that version
      // together with this error.
      if (fail_) {
        return CannedResponse::Json("400 Bad Request",
                                    R"({"__type":"BadRequestException","message":"page refused"})");
      }
      // Only the status in capitals is left out.
      return CannedResponse::Json("200 OK",
                                  R"({"kafkaVersions":[{"version":"2.7.0","status":"deprecated"},)"
                                  R"({"version":"2.8.1","status":"ACTIVE"},)"
                                  R"({"version":"3.5.1","status":"ACTIVE"}]})");
    }
    // A request that no branch recognises gets an error status, so a wrong path or action shows up
    // in the test as a failed call.
    return CannedResponse::Json("404 Not Found", "{}");
  }

  // Looks in the body and the path but not in the query string; tests that care about query
  // parameters call Query() on a result. The requests are returned as copies.
  std::vector<RecordedRequest> Requests(const std::string& part) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : fake_.Requests()) {
      if (Has(r.body, part) || Has(r.Path(), part)) out.push_back(r);
    }
    return out;
  }

  // Atomic because the test's thread sets it while the server's threads read it in Answer.
  std::atomic<bool> fail_{false};
  // After what its handler reads: the server's threads are joined first.
  FakeServer fake_;
  // Declared after fake_ and so destroyed before it: the variables do not outlive the server whose
  // address they hold.
  std::unique_ptr<testfixtures::ScopedEnv> fake_env_;
};

// Follows seven offerings over two pages down to three, one for each node type sold under the
// requested product.
TEST_F(CatalogFakeTest, CacheNodesDeduplicatedSortedAndPaged) {
  auto list = row_.ElasticacheListInstanceTypes(ctx_, "eu-west-1", "redis");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  std::vector<std::string> ids;
  for (const auto& o : *list) ids.push_back(*o.ReservedCacheNodesOfferingId);
  // The first offering of each node type under exactly "redis", across both
  // pages, sorted by node type.
  EXPECT_EQ(ids, (std::vector<std::string>{"o5", "o1", "o7"}));
  EXPECT_EQ((*list)[0].ToJson().dump(),
            R"({"CacheNodeType":"cache.c1.xlarge","Duration":31536000,"FixedPrice":100.5,)"
            R"("OfferingType":"No Upfront","ProductDescription":"redis","RecurringCharges":)"
            R"([{"RecurringChargeAmount":0.1,"RecurringChargeFrequency":"Hourly"}],)"
            R"("ReservedCacheNodesOfferingId":"o5","UsagePrice":0.25,"additional_values":null})");
  // o7 was sent without a duration. The key is still present with a null value, since this
  // record's table does not leave out empty members.
  EXPECT_TRUE((*list)[2].ToJson()["Duration"].is_null());
  // A product nobody offers is a success with an empty list, not an error.
  auto none = row_.ElasticacheListInstanceTypes(ctx_, "eu-west-1", "valkey");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Runs the four listings whose results keep the order in which AWS sent them, and checks the
// parameters that were sent as well as the rows that came back.
TEST_F(CatalogFakeTest, SearchDocumentDbAuroraAndRdsListingsReadEveryPage) {
  auto es = row_.ElasticsearchInstanceTypes(ctx_, "eu-west-1", "7.10");
  ASSERT_TRUE(es.ok()) << es.error().Message();
  EXPECT_EQ(ToJsonList(*es).dump(),
            R"([{"Name":"m5.large.elasticsearch"},{"Name":"c5.large.elasticsearch"},)"
            R"({"Name":"r5.large.elasticsearch"}])");
  // Two requests for the one call show that the second page was fetched, and that the version was
  // put into the path on both.
  EXPECT_EQ(Requests("/instanceTypes/7.10").size(), 2u);

  // The input is the region, the engine version and the VPC flag, in that order.
  auto doc = row_.DocumentDBListInstanceClasses(ctx_, {"eu-west-1", "", false});
  ASSERT_TRUE(doc.ok()) << doc.status.error().Message();
  std::vector<std::string> classes;
  for (const auto& o : doc.value.Options) classes.push_back(*o.DBInstanceClass);
  EXPECT_EQ(classes, (std::vector<std::string>{"db.r5.large", "db.t3.medium", "db.r6g.large"}));
  EXPECT_EQ(doc.value.Options[0].ToJson().dump(),
            R"({"AvailabilityZones":[{"Name":"eu-west-1a"}],"DBInstanceClass":"db.r5.large",)"
            R"("Engine":"docdb","EngineVersion":"5.0.0","LicenseModel":null,"Vpc":true,)"
            R"("additional_values":null})");
  // The empty engine version and the false flag are sent all the same.
  std::string sent = Requests("Engine=docdb")[0].body;
  // An empty parameter may stand in the middle of the form body, followed by "&", or at its very
  // end, so both forms are accepted.
  EXPECT_TRUE(Has(sent, "EngineVersion=&") || sent.ends_with("EngineVersion=")) << sent;
  EXPECT_TRUE(Has(sent, "Vpc=false")) << sent;

  auto aurora =
      row_.AuroraListAllowedEngineVersions(ctx_, "eu-west-1", {{"Engine", "aurora-postgresql"}});
  ASSERT_TRUE(aurora.ok());
  ASSERT_TRUE(aurora.value.has_value());
  // Versions 15.3 and 15.4 came without a description, and the key is left out for them instead of
  // being written as null.
  EXPECT_EQ(ToJsonList(*aurora.value).dump(),
            R"([{"dbParameterGroupFamily":"aurora-postgresql15","engineVersion":"15.2",)"
            R"("majorEngineVersion":"15","dbEngineVersionDescription":"Aurora PostgreSQL 15.2"},)"
            R"({"dbParameterGroupFamily":"aurora-postgresql15","engineVersion":"15.3",)"
            R"("majorEngineVersion":"15"},{"dbParameterGroupFamily":"aurora-postgresql15",)"
            R"("engineVersion":"15.4","majorEngineVersion":"15"}])");
  auto no_versions = row_.AuroraListAllowedEngineVersions(ctx_, "eu-west-1", {{"Engine", "none"}});
  ASSERT_TRUE(no_versions.ok());
  EXPECT_FALSE(no_versions.value.has_value());  // null, not an empty list

  Json input = {{"Engine", "postgres"}, {"Vpc", false}};
  auto rds = row_.RDSListAllowedInstanceTypes(ctx_, "eu-west-1", input);
  ASSERT_TRUE(rds.ok()) << rds.status.error().Message();
  ASSERT_EQ(rds.value.size(), 2u);
  EXPECT_EQ(*rds.value[1].DBInstanceClass, "db.m5.large");
  EXPECT_EQ(input["Vpc"], false);
  EXPECT_TRUE(Has(Requests("Engine=postgres")[0].body, "Vpc=false"));
  // "vpc" is written although it is false: leaving out applies to unset members, not to false or
  // zero ones. The region comes first because the JSON follows the order of the field table.
  EXPECT_EQ(rds.value[0].ToJson().dump(),
            R"({"region":"eu-west-1","availableProcessorFeatures":[{"allowedValues":"1,2",)"
            R"("defaultValue":"2","name":"coreCount"}],"dbInstanceClass":"db.t3.micro",)"
            R"("engine":"postgres","engineVersion":"15.4","licenseModel":"postgresql-license",)"
            R"("maxStorageSize":65536,"minStorageSize":20,"multiAZCapable":true,)"
            R"("readReplicaCapable":true,"storageType":"gp3","supportsStorageEncryption":true,)"
            R"("vpc":false,"additional_values":null})");
}

// AWS's order over both pages, without the deprecated 1.1.1, is 2.6.2, 2.7.0, 2.8.1, 3.5.1; the
// result is that whole sequence turned round, not each page by itself.
TEST_F(CatalogFakeTest, KafkaVersionsReversedWithTheRecommendedOne) {
  auto versions = row_.KafkaListVersions(ctx_, "eu-west-1");
  ASSERT_TRUE(versions.ok()) << versions.status.error().Message();
  // The fourth literal needs the delimiter j because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(ToJsonList(versions.value).dump(),
            R"([{"Status":"ACTIVE","Version":"3.5.1","DisplayName":"3.5.1","Recommended":false},)"
            R"({"Status":"ACTIVE","Version":"2.8.1","DisplayName":"2.8.1","Recommended":false},)"
            R"({"Status":"deprecated","Version":"2.7.0","DisplayName":"2.7.0","Recommended":false},)"
            R"j({"Status":"ACTIVE","Version":"2.6.2","DisplayName":"2.6.2 (recommended)",)j"
            R"("Recommended":true}])");
  EXPECT_TRUE(Has(Requests("/v1/kafka-versions")[0].Query(), "maxResults=100"));
}

TEST_F(CatalogFakeTest, AFailingPageComesWithWhatWasRead) {
  // Set before the calls, so that the second pages of both Kafka versions and DocumentDB classes
  // are refused.
  fail_ = true;
  auto config = row_.KafkaAllowedConfiguration(ctx_, "eu-west-1");
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(aws::ErrorCode(config.status.error()), "BadRequestException");
  // The status is an error and the value is still set: both halves of a Partial have to be looked
  // at.
  ASSERT_TRUE(config.value.has_value());
  Json j = config.value->ToJson();
  EXPECT_FALSE(j["AvailabilityZones"]["AvailabilityZones"].empty());  // from moto
  EXPECT_EQ(j["KafkaListSupportedInstanceTypes"].size(), 9u);
  // Page one held 1.1.1 and 2.6.2; the first is dropped as deprecated, which leaves one entry.
  ASSERT_EQ(j["KafkaListVersionsOutput"].size(), 1u);
  EXPECT_EQ(j["KafkaListVersionsOutput"][0]["DisplayName"], "2.6.2 (recommended)");

  auto doc = row_.DocumentDBListInstanceClasses(ctx_, {"eu-west-1", "5.0.0", true});
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(aws::ErrorCode(doc.status.error()), "InvalidParameterValue");
  EXPECT_EQ(doc.value.Options.size(), 2u);

  // Zones that cannot be read: no output at all.
  FakeServer ec2;
  ec2.SetHandler([](const RecordedRequest&) { return awstest::Ec2Denied(); });
  // Declared after `ec2`, so it is destroyed first and the variable goes before the server does.
  // From here on the zones are refused, and they are read before the Kafka versions.
  testfixtures::ScopedEnv env({{"AWS_ENDPOINT_URL_EC2", ec2.BaseUrl()}});
  auto denied = row_.KafkaAllowedConfiguration(ctx_, "eu-west-1");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(aws::ErrorCode(denied.status.error()), "UnauthorizedOperation");
  EXPECT_FALSE(denied.value.has_value());
}

// The operation returns nothing, so its output stream is what can be checked. Capturing has to
// begin before the call.
TEST_F(CatalogTest, StorageTypesPrintNothing) {
  ::testing::internal::CaptureStdout();
  row_.RDSListAllowedStorageTypes(ctx_, "eu-west-1");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace models

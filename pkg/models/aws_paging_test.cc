// Listings that AWS hands out in pages (and moto in one), against a loopback
// fake that answers in pages: every page is asked for once, with the token
// the page before gave, and the items are merged in page order. The search
// domains are described five names at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "pkg/models/aws_test_fixture.h"
#include "tests/fake_server.h"

// A namespace of its own: a unity batch puts this file beside the other
// AWS tests, whose helpers bear the same names.
namespace models::paging {
namespace {

using testfixtures::CannedResponse;
using testfixtures::FakeServer;
using testfixtures::RecordedRequest;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One EC2 instance type in the EC2 answer's XML.
std::string InstanceType(const std::string& name, int mib, int vcpus, const std::string& arch,
                         bool gpu = false) {
  return "<item><instanceType>" + name + "</instanceType><memoryInfo><sizeInMiB>" +
         std::to_string(mib) + "</sizeInMiB></memoryInfo><vCpuInfo><defaultVCpus>" +
         std::to_string(vcpus) +
         "</defaultVCpus></vCpuInfo><processorInfo><supportedArchitectures><item>" + arch +
         "</item></supportedArchitectures></processorInfo>" +
         (gpu ? "<gpuInfo><totalGpuMemoryInMiB>16384</totalGpuMemoryInMiB></gpuInfo>" : "") +
         "</item>";
}

// An empty `next` leaves the nextToken element out altogether, which is how EC2 marks the last
// page.
CannedResponse InstanceTypesPage(const std::string& items, const std::string& next) {
  return CannedResponse::Text(
      "200 OK", "text/xml",
      "<DescribeInstanceTypesResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">"
      "<requestId>r1</requestId><instanceTypeSet>" +
          items + "</instanceTypeSet>" +
          (next.empty() ? "" : "<nextToken>" + next + "</nextToken>") +
          "</DescribeInstanceTypesResponse>");
}

// The token a request carried ("" for the first page): EC2's form field or
// the REST query parameter.
std::string TokenOf(const RecordedRequest& r) {
  for (const std::string& text : {r.body, r.Query()}) {
    // The search is case-sensitive, so both spellings are tried: EC2 sends NextToken in its form
    // body, the Kafka call nextToken in the query.
    for (const std::string key : {"NextToken=", "nextToken="}) {
      auto at = text.find(key);
      if (at == std::string::npos) continue;
      auto end = text.find('&', at);
      // For "NextToken=types-2&x=1" the key is found at 0 and the '&' at 17, so 17 - 0 - 10 = 7
      // characters are taken: "types-2". Without a '&', npos serves as the count and the rest of
      // the text is taken. Nothing is percent-decoded, so the fake's tokens must use only
      // characters that encoding leaves alone, such as letters, digits, '-' and '.'.
      return text.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
    }
  }
  return "";
}

// Sends the row's AWS calls to the loopback fake. Answer chooses each reply from the request
// alone, and the tests then compare the merged results with the requests the fake recorded.
class PagingTest : public awstest::AwsRowTest {
 protected:
  void SetUp() override {
    AwsRowTest::SetUp();
    // The handler is in place before the endpoint variable points at the fake, so no call can
    // arrive while there is nothing to answer it.
    fake_.SetHandler([this](const RecordedRequest& r) { return Answer(r); });
    fake_env_ = std::make_unique<testfixtures::ScopedEnv>(
        std::map<std::string, std::optional<std::string>>{{"AWS_ENDPOINT_URL", fake_.BaseUrl()}});
  }

  // Keeps no count of pages: the token in the request decides which page is returned. A token that
  // fits no page falls through all the branches to the 404 at the end, so a wrong token shows up
  // as a failed listing and not as a repeated page.
  CannedResponse Answer(const RecordedRequest& r) {
    const std::string& b = r.body;
    std::string token = TokenOf(r);
    // Both kinds of look-up use the same EC2 action; the instance-type filter is what tells a
    // search for one type from a listing of the catalogue.
    if (Has(b, "Action=DescribeInstanceTypes") && !Has(b, "Filter.1.Name=instance-type")) {
      // The region's catalogue in three pages.
      if (token.empty()) {
        // Both sides of both bounds: 1536 MiB and 2 vCPUs are enough.
        return InstanceTypesPage(InstanceType("t3.small", 2048, 2, "x86_64") +
                                     InstanceType("t3.micro", 1024, 2, "x86_64") +
                                     InstanceType("edge.enough", 1536, 2, "x86_64") +
                                     InstanceType("edge.memory", 1535, 2, "x86_64") +
                                     InstanceType("edge.vcpus", 8192, 1, "x86_64"),
                                 "types-2");
      }
      if (token == "types-2") {
        // Mixes a type to be dropped with one to be kept, so the architecture check is exercised
        // beyond the first page.
        return InstanceTypesPage(InstanceType("m6g.large", 8192, 2, "arm64") +
                                     InstanceType("m5.large", 8192, 2, "x86_64"),
                                 "types-3");
      }
      if (token == "types-3")
        return InstanceTypesPage(InstanceType("c5.xlarge", 8192, 4, "x86_64"), "");
    }
    if (Has(b, "Action=DescribeInstanceTypes")) {
      // A filtered look-up whose match comes on the third page only.
      std::string wanted = Has(b, "Filter.1.Value.1=g4dn.xlarge") ? "g4dn.xlarge" : "m6g.large";
      // The first two pages are empty but carry a token, so a caller that stops at an empty page
      // would miss the match. The type's name is part of the token, so a token from one look-up is
      // not accepted in the other.
      if (token.empty()) return InstanceTypesPage("", "one-" + wanted);
      if (token == "one-" + wanted) return InstanceTypesPage("", "two-" + wanted);
      if (token == "two-" + wanted) {
        bool gpu = wanted == "g4dn.xlarge";
        return InstanceTypesPage(InstanceType(wanted, 16384, 4, gpu ? "x86_64" : "arm64", gpu), "");
      }
    }
    if (r.Path() == "/v1/clusters") {
      auto cluster = [](const std::string& name) {
        return nlohmann::json{
            {"clusterName", name},
            {"clusterArn", "arn:aws:kafka:eu-west-1:123456789012:cluster/" + name}};
      };
      if (token.empty()) {
        return CannedResponse::Json(
            "200 OK",
            nlohmann::json{{"clusterInfoList", {cluster("k1"), cluster("k2")}}, {"nextToken", "m2"}}
                .dump());
      }
      if (token == "m2") {
        return CannedResponse::Json(
            "200 OK",
            nlohmann::json{{"clusterInfoList", {cluster("k3")}}, {"nextToken", "m3"}}.dump());
      }
      // The last page has no nextToken member, which ends the listing.
      if (token == "m3") {
        return CannedResponse::Json("200 OK",
                                    nlohmann::json{{"clusterInfoList", {cluster("k4")}}}.dump());
      }
    }
    if (r.Path() == "/2015-01-01/domain") {
      nlohmann::json names = nlohmann::json::array();
      for (const auto& n : DomainNames()) names.push_back({{"DomainName", n}});
      return CannedResponse::Json("200 OK", nlohmann::json{{"DomainNames", names}}.dump());
    }
    if (r.Path() == "/2015-01-01/es/domain-info") {
      // The reply describes exactly the names asked for, so a name left out of every batch would
      // also be missing from the merged result.
      auto asked = nlohmann::json::parse(r.body)["DomainNames"];
      nlohmann::json statuses = nlohmann::json::array();
      for (const auto& n : asked) {
        statuses.push_back(
            {{"DomainName", n},
             {"ARN", "arn:aws:es:eu-west-1:123456789012:domain/" + n.get<std::string>()}});
      }
      {
        // The batches may arrive on several server threads at once, and push_back on a shared
        // vector needs the lock.
        std::lock_guard<std::mutex> lock(mu_);
        batches_.push_back(asked.get<std::vector<std::string>>());
      }
      return CannedResponse::Json("200 OK", nlohmann::json{{"DomainStatusList", statuses}}.dump());
    }
    // Matches by prefix, as the domain's name follows in the path. The domain-info path above is
    // not caught by it: it has '-' where this prefix has '/'.
    if (r.Path().rfind("/2015-01-01/es/domain/", 0) == 0) {
      return CannedResponse::Json("200 OK", R"({"DomainConfig":{}})");
    }
    if (r.Path() == "/2015-01-01/tags/") {
      return CannedResponse::Json("200 OK", R"({"TagList":[]})");
    }
    // Any request not foreseen above fails loudly instead of passing as an empty listing.
    return CannedResponse::Json("404 Not Found", R"({"message":"unexpected request"})");
  }

  // Twelve names make two full batches of five and a rest of two. The zero in search-01 to
  // search-09 makes text order equal listing order, on which the sorted comparisons in the test
  // rely.
  static std::vector<std::string> DomainNames() {
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i)
      names.push_back((i < 10 ? "search-0" : "search-") + std::to_string(i));
    return names;
  }

  // The tokens sent by the requests whose body or path holds `part`, in order.
  std::vector<std::string> TokensSent(const std::string& part) const {
    // A body has to contain `part`, while a path has to equal it. Kafka requests are thus picked
    // by path and EC2 requests by their action.
    std::vector<std::string> out;
    for (const auto& r : fake_.Requests()) {
      if (Has(r.body, part) || r.Path() == part) out.push_back(TokenOf(r));
    }
    return out;
  }

  // Guards batches_ while the handler is filling it.
  std::mutex mu_;
  std::vector<std::vector<std::string>> batches_;
  // After what its handler reads: the server's threads are joined first.
  FakeServer fake_;
  // Declared after the server and so destroyed before it: the endpoint override ends while the
  // address it names is still being served.
  std::unique_ptr<testfixtures::ScopedEnv> fake_env_;
};

TEST_F(PagingTest, InstanceTypeCatalogueAndLookUpReadEveryPage) {
  auto types = row_.EKSListAllowedInstanceTypes(ctx_, "eu-west-1");
  ASSERT_TRUE(types.ok()) << types.error().Message();
  ASSERT_TRUE(types->has_value());
  std::vector<std::string> names;
  for (const auto& t : **types) names.push_back(t.Name);
  // Page order kept; too small and arm64 types left out on every page.
  EXPECT_EQ(names, (std::vector<std::string>{"t3.small", "edge.enough", "m5.large", "c5.xlarge"}));
  // Entry 1 is edge.enough: its 1536 MiB are 1.5 GiB, cut down to 1.
  EXPECT_EQ((**types)[1].Memory, "1");  // whole GiB
  // Has to be checked before the look-ups below, whose bodies hold the same action and would be
  // counted as well.
  EXPECT_EQ(TokensSent("Action=DescribeInstanceTypes"),
            (std::vector<std::string>{"", "types-2", "types-3"}));

  struct Case {
    const char* instance_type;
    const char* want;
  } cases[] = {{"g4dn.xlarge", "AL2_x86_64_GPU"}, {"m6g.large", "AL2_ARM_64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance_type);
    // The fake keeps the requests of the whole test, so the count so far marks where this
    // look-up's own three begin.
    size_t before = fake_.RequestCount();
    auto ami = row_.GetAMITypeForInstance(ctx_, "eu-west-1", c.instance_type);
    ASSERT_TRUE(ami.ok()) << ami.error().Message();
    ASSERT_TRUE(ami->has_value());
    EXPECT_EQ(**ami, c.want);
    auto reqs = fake_.Requests();
    ASSERT_EQ(reqs.size() - before, 3u);
    std::string t = c.instance_type;
    EXPECT_EQ(TokenOf(reqs[before]), "");
    EXPECT_EQ(TokenOf(reqs[before + 1]), "one-" + t);
    EXPECT_EQ(TokenOf(reqs[before + 2]), "two-" + t);
  }
}

TEST_F(PagingTest, KafkaClustersOfEveryPageInOrder) {
  auto clusters = row_.KafkaListClusters(ctx_, "eu-west-1");
  ASSERT_TRUE(clusters.ok()) << clusters.error().Message();
  std::vector<std::string> names;
  for (const auto& c : *clusters) {
    EXPECT_EQ(c.Region, "eu-west-1");
    // The fake sends clusterName, yet the entry is read as ClusterName: member names reach the row
    // with a capital first letter.
    names.push_back(c.ClusterInfo["ClusterName"].get<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
  // The first request has no token and each later one repeats the token of the page before. A
  // fourth request, or a page asked for twice, would lengthen this list.
  EXPECT_EQ(TokensSent("/v1/clusters"), (std::vector<std::string>{"", "m2", "m3"}));
}

TEST_F(PagingTest, SearchDomainsAreDescribedFiveNamesAtATime) {
  auto domains = row_.DescribeElasticsearch(ctx_, "eu-west-1");
  ASSERT_TRUE(domains.ok()) << domains.error().Message();
  // Batches in listing order, each asked for once (they may run at once).
  auto batches = batches_;
  // Arrival order is not fixed, so the batches are sorted. Vectors compare by their first
  // differing element, which puts the batch starting with search-01 first, then search-06, then
  // search-11.
  std::sort(batches.begin(), batches.end());
  auto all = DomainNames();
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{all.begin(), all.begin() + 5},
                                                            {all.begin() + 5, all.begin() + 10},
                                                            {all.begin() + 10, all.end()}}));
  std::vector<std::string> described;
  for (const auto& d : *domains) {
    described.push_back(d.ElasticsearchDomainStatus["DomainName"].get<std::string>());
    // The configuration comes from a separate request for each domain; this shows that it was
    // attached to every entry.
    EXPECT_TRUE(d.DescribeElasticsearchDomainConfigOutput["DomainConfig"].is_object());
  }
  // Only completeness is checked here, not the order in which the domains are returned.
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, all);
}

}  // namespace
}  // namespace models::paging

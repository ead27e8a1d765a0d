// The regional fan-outs: EKS clusters, S3 buckets, RDS and Aurora
// instances, ElastiCache clusters and Elasticsearch domains in every region
// of the fixed list at once.
#include <algorithm>

#include "pkg/logger/logger.h"
#include "pkg/models/aws_tasks.h"
#include "pkg/models/errors.h"
#include "pkg/models/rows.h"

namespace models {

using internal::ForEachAtOnce;
using internal::ForEachRegion;
using internal::Gathered;
using internal::LogFanOut;
using internal::WithRequest;

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The region's instances whose type tag (label domain + "/type") holds
// `type` in any case.
errors::Result<Json> TypedInstances(const AWSIntegration& row, const webctx::Context& ctx,
                                    const std::string& region, const std::string& type) {
  auto session = row.GetSession(ctx, region);
  if (!session) {
    logger::Log().Info("Could not create session");
    return session.error();
  }
  auto out = WithRequest(aws::Client("rds", *session), ctx).CallAll("DescribeDBInstances");
  if (!out) return out.error();
  // The result keeps the shape of a DescribeDBInstances answer. Marker is null because CallAll was
  // used for the listing, so callers have no further page to ask for.
  Json result = {{"DBInstances", Json::array()}, {"Marker", nullptr}};
  std::string key = LabelDomain() + "/type";
  if (!(*out)["DBInstances"].is_array()) return result;
  for (const auto& inst : (*out)["DBInstances"]) {
    if (!inst["TagList"].is_array()) continue;
    for (const auto& tag : inst["TagList"]) {
      // Only the tag's value is lowered, so `type` must be passed in lower case. The whole value
      // is compared: "RDS-Aurora" becomes "rds-aurora", which matches "rds-aurora" but not "rds".
      if (tag["Key"].is_string() && tag["Key"].get<std::string>() == key &&
          tag["Value"].is_string() && Lower(tag["Value"].get<std::string>()) == type) {
        result["DBInstances"].push_back(inst);
      }
    }
  }
  return result;
}

// Runs the query for the regions at once and appends each non-empty answer with its region to
// list. What list already held stays, so a second call on the same list adds the instances again.
// If nothing is found, an unset list stays unset.
template <class Query>
void FillInstances(const Query& query,
                   std::optional<std::vector<DescribeDBInstancesOutput>>& list) {
  Gathered<DescribeDBInstancesOutput> out;
  LogFanOut(ForEachRegion([&](const std::string& region) {
    auto r = query(region);
    // A region whose query failed is left out in the same way as a region without instances.
    if (!r || (*r)["DBInstances"].empty()) return;
    out.Add({std::move(*r), region});
  }));
  // This runs after the fan-out has ended, so list itself is touched by one thread only and needs
  // no lock.
  if (out.Items().empty()) return;
  if (!list) list.emplace();
  for (auto& e : out.Items()) list->push_back(std::move(e));
}

// Does the same for queries that return a vector: the items of the regions go into one flat list.
// Each item must carry its own region, since none is added here.
template <class T, class Query>
void FillAll(const Query& query, std::optional<std::vector<T>>& list) {
  Gathered<T> out;
  LogFanOut(ForEachRegion([&](const std::string& region) {
    auto r = query(region);
    if (r && !r->empty()) out.AddAll(std::move(*r));
  }));
  if (out.Items().empty()) return;
  if (!list) list.emplace();
  for (auto& e : out.Items()) list->push_back(std::move(e));
}

}  // namespace

// Gives what could be read: a region that fails is logged and missing from the result, and the
// other regions still count. The caller gets no error, so an empty vector can mean either no
// clusters or no readable region.
std::vector<DescribeClusterOutput> AWSIntegration::DescribeAllClusters(
    const webctx::Context& ctx) const {
  Gathered<DescribeClusterOutput> out;
  LogFanOut(ForEachRegion([&](const std::string& region) {
    auto r = DescribeAllClustersInRegion(ctx, region);
    if (!r) {
      logger::Log().Warn("Could not get clusters for region {}. Err: {}", region,
                         r.error().Message());
      return;
    }
    out.AddAll(std::move(*r));
  }));
  return std::move(out.Items());
}

void AWSIntegration::DescribeAllClustersAndFilterByEnv(const webctx::Context& ctx,
                                                       AwsResources& res,
                                                       const std::string& environment) const {
  // The cluster list is replaced here, unlike the RDS, Aurora, ElastiCache and Elasticsearch
  // lists, which are appended to. The filter has to come second, as it works on what res holds at
  // that moment.
  res.Clusters = DescribeAllClusters(ctx);
  res.FilterByEnvironment(environment);
}

// A region that returns an error is left out, and that includes ErrNoS3BucketInRegion for a region
// without a match. Each entry of the result therefore has at least one bucket. Only a failure of
// the fan-out itself is returned as an error.
errors::Result<std::vector<BucketsInRegion>> AWSIntegration::ListBucketsInEnvironment(
    const webctx::Context& ctx, const std::string& environment) const {
  Gathered<BucketsInRegion> out;
  auto st = ForEachRegion([&](const std::string& region) {
    auto r = ListBucketWithEnvironmentInRegion(ctx, environment, region);
    if (r) out.Add(std::move(*r));
  });
  if (!st.ok()) return st.error();
  return std::move(out.Items());
}

errors::Result<BucketsInRegion> AWSIntegration::ListBucketWithEnvironmentInRegion(
    const webctx::Context& ctx, const std::string& environment, const std::string& region) const {
  // The same key and the value "true" also mark clusters in FilterClustersByEnvironment, so both
  // kinds of resource follow one tagging rule.
  return ListBucketsWithTagInRegion(ctx, region, EnvironmentTagKey(environment), "true");
}

// Lists the buckets, then reads the tags of each one at once, because the S3 listing carries no
// tags. The result keeps the owner and, for each match, just the name and creation date.
errors::Result<BucketsInRegion> AWSIntegration::ListBucketsWithTagInRegion(
    const webctx::Context& ctx, const std::string& region, const std::string& key,
    const std::string& value) const {
  auto s3 = S3Client(ctx, region);
  if (!s3) return s3.error();
  aws::Client client = WithRequest(*s3, ctx);
  auto list = client.CallAll("ListBuckets");
  if (!list) {
    logger::Log().Warn("Could not get buckets for region. Err: {}", list.error().Message());
    return list.error();
  }
  BucketsInRegion result;
  result.Owner = (*list)["Owner"];
  result.Region = region;
  std::vector<Json> buckets;
  if ((*list)["Buckets"].is_array()) buckets = (*list)["Buckets"].get<std::vector<Json>>();
  Gathered<Json> tagged;
  auto st = ForEachAtOnce(buckets, [&](const Json& bucket) {
    auto tags = client.Call("GetBucketTagging", {{"Bucket", bucket["Name"]}});
    // S3 answers GetBucketTagging with an error for a bucket that has no tags, so a failed call
    // counts as no match and doesn't end the listing.
    if (!tags || !TagListMatches((*tags)["TagSet"], key, value)) return;
    tagged.Add({{"CreationDate", bucket["CreationDate"]}, {"Name", bucket["Name"]}});
  });
  if (!st.ok()) return st.error();
  // No match is reported as an error of its own and not as an empty list, which lets the regional
  // fan-out drop the region.
  if (tagged.Items().empty()) return ErrNoS3BucketInRegion;
  result.Buckets = Json(tagged.Items());
  return result;
}

errors::Result<Json> AWSIntegration::DescribeRDSInstances(const webctx::Context& ctx,
                                                          const std::string& region) const {
  return TypedInstances(*this, ctx, region, "rds");
}

errors::Result<Json> AWSIntegration::DescribeAuroraInstances(const webctx::Context& ctx,
                                                             const std::string& region) const {
  return TypedInstances(*this, ctx, region, "rds-aurora");
}

void AWSIntegration::DescribeRDSInstancesForAllRegion(const webctx::Context& ctx,
                                                      AwsResources& res) const {
  FillInstances([&](const std::string& r) { return DescribeRDSInstances(ctx, r); }, res.RDS);
}

void AWSIntegration::DescribeRDSInstancesForAllRegionAndFilter(
    const webctx::Context& ctx, AwsResources& res, const std::string& environment) const {
  // Fill first, then filter: instances appended after the filter would stay in res whatever their
  // environment.
  DescribeRDSInstancesForAllRegion(ctx, res);
  res.FilterByEnvironment(environment);
}

void AWSIntegration::DescribeAuroraInstancesForAllRegion(const webctx::Context& ctx,
                                                         AwsResources& res) const {
  FillInstances([&](const std::string& r) { return DescribeAuroraInstances(ctx, r); }, res.Aurora);
}

void AWSIntegration::DescribeAuroraInstancesForAllRegionAndFilter(
    const webctx::Context& ctx, AwsResources& res, const std::string& environment) const {
  DescribeAuroraInstancesForAllRegion(ctx, res);
  res.FilterByEnvironment(environment);
}

// Pairs each cache cluster with its tags and region. The tags need one more call per cluster, made
// at once for all of them.
errors::Result<std::vector<DescribeElasticacheCluster>> AWSIntegration::DescribeElasticacheClusters(
    const webctx::Context& ctx, const std::string& region) const {
  auto session = GetSession(ctx, region);
  if (!session) {
    logger::Log().Info("Could not create session");
    return session.error();
  }
  aws::Client client = WithRequest(aws::Client("elasticache", *session), ctx);
  auto out = client.CallAll("DescribeCacheClusters", {{"ShowCacheNodeInfo", true}});
  if (!out) return out.error();
  std::vector<Json> clusters;
  if ((*out)["CacheClusters"].is_array())
    clusters = (*out)["CacheClusters"].get<std::vector<Json>>();
  Gathered<DescribeElasticacheCluster> result;
  auto st = ForEachAtOnce(clusters, [&](const Json& cluster) {
    auto tags = client.Call("ListTagsForResource", {{"ResourceName", cluster["ARN"]}});
    // A cluster whose tags can't be read is kept with a null TagList, so readers must accept null
    // as well as a list.
    result.Add({cluster, tags ? *tags : Json{{"TagList", nullptr}}, region});
  });
  if (!st.ok()) return st.error();
  return std::move(result.Items());
}

void AWSIntegration::DescribeElasticacheClustersInAllRegion(const webctx::Context& ctx,
                                                            AwsResources& res) const {
  FillAll<DescribeElasticacheCluster>(
      [&](const std::string& r) { return DescribeElasticacheClusters(ctx, r); }, res.Elasticache);
}

void AWSIntegration::DescribeElasticacheClustersForAllRegionAndFilter(
    const webctx::Context& ctx, AwsResources& res, const std::string& environment) const {
  DescribeElasticacheClustersInAllRegion(ctx, res);
  res.FilterByEnvironment(environment);
}

// Works in three steps: list the domain names, describe them in batches, then read the
// configuration and tags of each described domain. A failed name listing ends the call, while
// later failures cost only the batch or the value concerned.
errors::Result<std::vector<Elasticsearch>> AWSIntegration::DescribeElasticsearch(
    const webctx::Context& ctx, const std::string& region) const {
  auto session = GetSession(ctx, region);
  if (!session) {
    logger::Log().Info("Could not create session");
    return session.error();
  }
  aws::Client client = WithRequest(aws::Client("es", *session), ctx);
  auto names = client.Call("ListDomainNames");
  if (!names) return names.error();
  std::vector<std::vector<std::string>> batches;
  if ((*names)["DomainNames"].is_array()) {
    for (const auto& d : (*names)["DomainNames"]) {
      // DescribeElasticsearchDomains takes at most five names per call, so a new batch starts when
      // the last one is full. Twelve names give batches of 5, 5 and 2.
      if (batches.empty() || batches.back().size() == 5) batches.emplace_back();
      batches.back().push_back(d["DomainName"].is_string() ? d["DomainName"].get<std::string>()
                                                           : "");
    }
  }
  Gathered<Json> statuses;
  auto st = ForEachAtOnce(batches, [&](const std::vector<std::string>& batch) {
    auto out = client.Call("DescribeElasticsearchDomains", {{"DomainNames", batch}});
    // If a batch fails, its domains are missing from the result and the other batches still count.
    if (out && (*out)["DomainStatusList"].is_array()) {
      statuses.AddAll((*out)["DomainStatusList"].get<std::vector<Json>>());
    }
  });
  if (!st.ok()) return st.error();
  Gathered<Elasticsearch> result;
  // Starts only when the batches are done, because it walks statuses while nothing may still add
  // to it.
  st = ForEachAtOnce(statuses.Items(), [&](const Json& status) {
    auto config =
        client.Call("DescribeElasticsearchDomainConfig", {{"DomainName", status["DomainName"]}});
    auto tags = client.Call("ListTags", {{"ARN", status["ARN"]}});
    // Tags and configuration fall back separately to a null member, so a domain keeps its status
    // even when both calls fail.
    result.Add({region, status, tags ? *tags : Json{{"TagList", nullptr}},
                config ? *config : Json{{"DomainConfig", nullptr}}});
  });
  if (!st.ok()) return st.error();
  return std::move(result.Items());
}

void AWSIntegration::DescribeElasticsearchInAllRegion(const webctx::Context& ctx,
                                                      AwsResources& res) const {
  FillAll<Elasticsearch>([&](const std::string& r) { return DescribeElasticsearch(ctx, r); },
                         res.Elasticsearch);
}

void AWSIntegration::DescribeElasticsearchForAllRegionAndFilter(
    const webctx::Context& ctx, AwsResources& res, const std::string& environment) const {
  DescribeElasticsearchInAllRegion(ctx, res);
  res.FilterByEnvironment(environment);
}

}  // namespace models

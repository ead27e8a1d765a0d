// DocumentDB clusters, active VPC peering connections and MSK clusters in
// every region, and the VPC look-ups of one region.
#include "pkg/logger/logger.h"
#include "pkg/models/aws_tasks.h"
#include "pkg/models/rows.h"

namespace models {

using internal::ForEachRegion;
using internal::Gathered;
using internal::LogFanOut;
using internal::OneFilter;
using internal::WithRequest;

// Three outcomes are kept apart: an error when the session or a page of the listing fails, nullopt
// when no cluster was gathered, and otherwise a list with at least one entry. Callers therefore
// have to test both the Result and the optional inside it.
errors::Result<std::optional<std::vector<DocumentDb>>> AWSIntegration::DocumentDBListInstances(
    const webctx::Context& ctx, const std::string& region) const {
  auto session = GetSession(ctx, region);
  if (!session) {
    logger::Log().Error("Error info. Err: {}", session.error().Message());
    return session.error();
  }
  aws::Client client = WithRequest(aws::Client("docdb", *session), ctx);
  std::optional<std::vector<DocumentDb>> out;
  auto st = client.Paginate(
      "DescribeDBClusters", {{"Filters", OneFilter("engine", "docdb")}}, [&](const Json& page) {
        // A page without a DBClusters array adds nothing, and the callback returns true for it
        // just as it does for a page that was read.
        if (!page["DBClusters"].is_array()) return true;
        for (const auto& c : page["DBClusters"]) {
          // Tags are not taken from the cluster's own answer: each cluster costs one further call,
          // made with its ARN while its page is being handled.
          auto tags = client.Call("ListTagsForResource", {{"ResourceName", c["DBClusterArn"]}});
          // A failed tag call drops that one cluster, and the loop goes on with the rest of the
          // page.
          if (!tags) continue;
          // The vector comes into being with the first cluster that has its tags, so a region
          // without any yields nullopt and not an empty list.
          if (!out) out.emplace();
          out->push_back({region, c, (*tags)["TagList"]});
        }
        return true;
      });
  // A listing cut short by a failing page is not passed off as complete.
  if (!st.ok()) return st.error();
  return out;
}

// Runs the one-region listing for the regions ForEachRegion supplies and pools the results. A
// region that fails or has no clusters adds nothing, so the clusters found elsewhere still reach
// res.
void AWSIntegration::DocumentDBListInstancesForAllRegions(const webctx::Context& ctx,
                                                          AwsResources& res) const {
  Gathered<DocumentDb> out;
  LogFanOut(ForEachRegion(
      [&](const std::string& region) {
        auto r = DocumentDBListInstances(ctx, region);
        if (r && *r) out.AddAll(std::move(**r));
      },
      [](const std::string& region) { logger::Log().Info("Region: {}", region); }));
  // Cleared first, so a list left in res by an earlier run does not survive a run that finds
  // nothing. In that case the field stays nullopt, which ToJson writes as null.
  res.DocumentDb.reset();
  if (!out.Items().empty()) res.DocumentDb = std::move(out.Items());
}

// The listing has to come first, since the filter works on what res holds. It narrows the other
// tagged lists in res as well, not just DocumentDb, so resources gathered earlier are cut down to
// this environment too.
void AWSIntegration::DocumentDbDescribeInAllRegionsAndFilteredByEnv(
    const webctx::Context& ctx, AwsResources& res, const std::string& environment) const {
  DocumentDBListInstancesForAllRegions(ctx, res);
  res.FilterByEnvironment(environment);
}

errors::Result<std::optional<std::vector<MongoDBAtlasVPCPeeringConnection>>>
AWSIntegration::MongoDBVpcPeeringList(const webctx::Context& ctx, const std::string& region) const {
  auto ec2 = EC2Client(ctx, region);
  if (!ec2) {
    logger::Log().Error("Error info. Err: {}", ec2.error().Message());
    return ec2.error();
  }
  // The status filter goes out with the request, so pending or deleted peerings are left out by
  // EC2 and need no check below.
  auto answer = WithRequest(*ec2, ctx).CallAll("DescribeVpcPeeringConnections",
                                               {{"Filters", OneFilter("status-code", "active")}});
  if (!answer) {
    logger::Log().Error("Error info. Err: {}", answer.error().Message());
    return answer.error();
  }
  std::optional<std::vector<MongoDBAtlasVPCPeeringConnection>> out;
  if (!(*answer)["VpcPeeringConnections"].is_array()) return out;
  for (const auto& c : (*answer)["VpcPeeringConnections"]) {
    if (!out) out.emplace();
    // The tags are stored beside the connection as well as within it, because FilterByTag looks
    // for them in the Tags field of the entry.
    out->push_back({region, c, c["Tags"]});
  }
  return out;
}

// Same scheme as the DocumentDB fan-out: failing or empty regions are passed over, and the field
// in res is replaced or cleared, not appended to.
void AWSIntegration::MongoDBVpcPeeringListForAllRegions(const webctx::Context& ctx,
                                                        AwsResources& res) const {
  Gathered<MongoDBAtlasVPCPeeringConnection> out;
  LogFanOut(ForEachRegion(
      [&](const std::string& region) {
        auto r = MongoDBVpcPeeringList(ctx, region);
        if (r && *r) out.AddAll(std::move(**r));
      },
      [](const std::string& region) { logger::Log().Info("Region: {}", region); }));
  res.MongoDBAtlasVPCPeeringConnection.reset();
  if (!out.Items().empty()) res.MongoDBAtlasVPCPeeringConnection = std::move(out.Items());
}

void AWSIntegration::MongoDBVpcPeeringListInAllRegionsAndFilteredByEnv(
    const webctx::Context& ctx, AwsResources& res, const std::string& environment) const {
  MongoDBVpcPeeringListForAllRegions(ctx, res);
  res.FilterByEnvironment(environment);
}

// Returns a plain vector, so a region without clusters is an empty list and not nullopt. A failing
// page discards the pages read before it and returns the error.
errors::Result<std::vector<Msk>> AWSIntegration::KafkaListClusters(
    const webctx::Context& ctx, const std::string& region) const {
  auto session = GetSession(ctx, region);
  if (!session) return session.error();
  std::vector<Msk> out;
  // MaxResults sets the size of a page, not a limit on the total: the callback appends page after
  // page to out.
  auto st = WithRequest(aws::Client("kafka", *session), ctx)
                .Paginate("ListClusters", {{"MaxResults", 100}}, [&](const Json& page) {
                  if (page["ClusterInfoList"].is_array()) {
                    for (const auto& c : page["ClusterInfoList"]) out.push_back({region, c});
                  }
                  return true;
                });
  if (!st.ok()) return st.error();
  return out;
}

void AWSIntegration::KafkaListClustersForAllRegions(const webctx::Context& ctx,
                                                    AwsResources& res) const {
  Gathered<Msk> out;
  LogFanOut(ForEachRegion([&](const std::string& region) {
    auto r = KafkaListClusters(ctx, region);
    // The error is logged here with its region, because KafkaListClusters returns its errors
    // without logging them.
    if (!r) {
      logger::Log().Info("Error getting clusters for region {}: {}", region, r.error().Message());
      return;
    }
    out.AddAll(std::move(*r));
  }));
  // Assigned even when nothing was found, so Msk becomes an empty list, written by ToJson as [],
  // where DocumentDb would be null. A later FilterByTag turns an empty list into nullopt again.
  res.Msk = std::move(out.Items());
}

void AWSIntegration::KafkaListClustersInAllRegionsAndFilteredByEnv(
    const webctx::Context& ctx, AwsResources& res, const std::string& environment) const {
  KafkaListClustersForAllRegions(ctx, res);
  res.FilterByEnvironment(environment);
}

namespace {

// Shared by the three VPC look-ups below, which differ only in action and input. A failed session
// is logged and returned; an error of the call itself goes back to the caller unlogged.
errors::Result<Json> VpcLookup(const AWSIntegration& row, const webctx::Context& ctx,
                               const std::string& region, const std::string& action,
                               const Json& input) {
  auto session = row.GetSession(ctx, region);
  if (!session) {
    logger::Log().Info("Could not create session");
    return session.error();
  }
  return aws::Client("ec2", *session).CallAll(action, input);
}

}  // namespace

// The empty input object carries no filter, so the answer covers all VPCs the row's session can
// see in the region.
errors::Result<Json> AWSIntegration::DescribeExistingVpcs(const webctx::Context& ctx,
                                                          const std::string& region) const {
  return VpcLookup(*this, ctx, region, "DescribeVpcs", Json::object());
}

errors::Result<Json> AWSIntegration::DescribeVpcSecurityGroups(const webctx::Context& ctx,
                                                               const std::string& region,
                                                               const std::string& vpc_id) const {
  // The vpc-id filter is applied by EC2; without it the groups of the region's other VPCs would
  // come back too.
  return VpcLookup(*this, ctx, region, "DescribeSecurityGroups",
                   {{"Filters", OneFilter("vpc-id", vpc_id)}});
}

errors::Result<Json> AWSIntegration::DescribeVpcSubnets(const webctx::Context& ctx,
                                                        const std::string& region,
                                                        const std::string& vpc_id) const {
  return VpcLookup(*this, ctx, region, "DescribeSubnets",
                   {{"Filters", OneFilter("vpc-id", vpc_id)}});
}

}  // namespace models

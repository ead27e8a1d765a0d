// The EKS cluster inventory of one region, the cluster filters, node image
// types and availability zones.
#include "pkg/logger/logger.h"
#include "pkg/models/aws_tasks.h"
#include "pkg/models/rows.h"

namespace models {

using internal::ForEachAtOnce;
using internal::Gathered;
using internal::WithRequest;

// A failed session, a failed listing or a pool error fails the whole call. A failed description or
// node group query for one cluster is only logged, and that cluster stays in the result with the
// field left unset. Callers must therefore check Cluster and Nodegroups before reading them.
errors::Result<std::vector<DescribeClusterOutput>> AWSIntegration::DescribeAllClustersInRegion(
    const webctx::Context& ctx, const std::string& region) const {
  auto eks = EKSClient(ctx, region);
  if (!eks) return eks.error();
  aws::Client client = WithRequest(*eks, ctx);
  // Every page: a listing cut at the first page would pass for complete.
  auto list = client.CallAll("ListClusters");
  if (!list) {
    logger::Log().Warn("Could not get list of clusters. Err: {}", list.error().Message());
    return list.error();
  }
  std::vector<std::string> names;
  // An answer without a "Clusters" list leaves names empty, so the result is an empty vector and
  // not an error.
  if ((*list)["Clusters"].is_array()) names = (*list)["Clusters"].get<std::vector<std::string>>();
  Gathered<DescribeClusterOutput> out;
  Gathered<errors::Error> failures;
  auto st = ForEachAtOnce(names, [&](const std::string& name) {
    DescribeClusterOutput entry;
    entry.Region = region;
    // The node groups and the description at once, as two tasks of the pool.
    std::vector<int> parts = {0, 1};
    // The two tasks write different fields of entry, so they need no lock between them. Both must
    // have ended before entry is moved into out below.
    auto both = ForEachAtOnce(parts, [&](int part) {
      if (part == 0) {
        auto ngs = DescribeAllNodegroupsForCluster(ctx, name, region);
        if (!ngs) {
          logger::Log().Warn("Could not get nodegroups for {} in region {}. Err: {}", name, region,
                             ngs.error().Message());
          return;
        }
        entry.Nodegroups = std::move(*ngs);
        return;
      }
      auto desc = client.Call("DescribeCluster", {{"Name", name}});
      if (!desc) {
        logger::Log().Warn("Could not get cluster description for {}. Err: {}", name,
                           desc.error().Message());
      } else {
        entry.Cluster = (*desc)["Cluster"];
      }
    });
    // A pool that cannot run the two fails the whole listing.
    if (!both.ok()) return failures.Add(both.error());
    // Entries are added as the cluster tasks finish, so their order need not be that of the
    // listing.
    out.Add(std::move(entry));
  });
  // The status of the outer run comes first, then the first failure an inner run left behind.
  // Either one discards the clusters gathered so far.
  if (!st.ok()) return st.error();
  if (!failures.Items().empty()) return failures.Items().front();
  return std::move(out.Items());
}

// Returns an error only when the session or the listing fails. An unset optional means that there
// is no node group to show: the list was absent or empty, or no description succeeded. A set
// optional holds at least one group, in listing order.
errors::Result<std::optional<std::vector<Json>>> AWSIntegration::DescribeAllNodegroupsForCluster(
    const webctx::Context& ctx, const std::string& cluster, const std::string& region) const {
  auto eks = EKSClient(ctx, region);
  if (!eks) return eks.error();
  aws::Client client = WithRequest(*eks, ctx);
  auto list = client.CallAll("ListNodegroups", {{"ClusterName", cluster}});
  if (!list) {
    logger::Log().Error("[{}] cluster={} {}", "listEnvClusters", cluster, list.error().Message());
    return list.error();
  }
  std::optional<std::vector<Json>> out;
  if (!(*list)["Nodegroups"].is_array()) return out;
  for (const auto& name : (*list)["Nodegroups"]) {
    auto ng = client.Call("DescribeNodegroup", {{"ClusterName", cluster}, {"NodegroupName", name}});
    if (!ng) {
      logger::Log().Error("[{}] cluster={} {}", "listEnvClusters", cluster, ng.error().Message());
      // One unreadable node group is skipped so that the others of the cluster are still returned.
      continue;
    }
    if (!out) out.emplace();
    out->push_back((*ng)["Nodegroup"]);
  }
  return out;
}

// Copies the matching entries and leaves the input as it was. No match gives an unset optional,
// never an empty vector.
std::optional<std::vector<DescribeClusterOutput>> FilterClustersByEnvironment(
    const std::vector<DescribeClusterOutput>& list, const std::string& environment) {
  std::optional<std::vector<DescribeClusterOutput>> out;
  std::string key = EnvironmentTagKey(environment);
  for (const auto& e : list) {
    // Entries whose description failed have no Cluster object, so they can't match and drop out
    // here.
    if (e.Cluster.is_object() && e.Cluster.contains("Tags") &&
        TagMapMatches(e.Cluster["Tags"], key, "true")) {
      if (!out) out.emplace();
      out->push_back(e);
    }
  }
  return out;
}

std::optional<std::vector<DescribeClusterOutput>> FilterClustersByName(
    const std::vector<DescribeClusterOutput>& list, const std::string& name) {
  std::optional<std::vector<DescribeClusterOutput>> out;
  for (const auto& e : list) {
    if (e.Cluster.is_object() && e.Cluster.contains("Name") && e.Cluster["Name"].is_string() &&
        e.Cluster["Name"].get<std::string>() == name) {
      if (!out) out.emplace();
      out->push_back(e);
    }
  }
  return out;
}

// Maps an instance type to a node image type through its processor architecture. An unset optional
// means that no entry matched or that none of its architectures is known here, while a failed call
// is an error.
errors::Result<std::optional<std::string>> AWSIntegration::GetAMITypeForInstance(
    const webctx::Context& ctx, const std::string& region, const std::string& instance_type) const {
  auto session = GetSession(ctx, region);
  if (!session) {
    logger::Log().Error("Could not get session for region {}. Err: {}", region,
                        session.error().Message());
    return session.error();
  }
  aws::Client ec2 = WithRequest(aws::Client("ec2", *session), ctx);
  std::vector<Json> types;
  auto st = ec2.Paginate(
      "DescribeInstanceTypes",
      {{"Filters", internal::OneFilter("instance-type", instance_type)}, {"MaxResults", 100}},
      [&](const Json& page) {
        if (page["InstanceTypes"].is_array()) {
          for (const auto& t : page["InstanceTypes"]) types.push_back(t);
        }
        return true;
      });
  if (!st.ok()) {
    logger::Log().Error("Could not get instance type. Err: {}", st.error().Message());
    // Returned, not read as "no matching type".
    return st.error();
  }
  for (const auto& t : types) {
    // The answer is compared again for the exact name, so an entry of another type can't decide
    // the image.
    if (!t["InstanceType"].is_string() || t["InstanceType"].get<std::string>() != instance_type) {
      continue;
    }
    const Json& proc = t["ProcessorInfo"];
    if (!proc.is_object() || !proc["SupportedArchitectures"].is_array()) continue;
    // The first known architecture wins: for ["i386", "x86_64"] the loop passes over i386 and
    // returns at x86_64.
    for (const auto& arch : proc["SupportedArchitectures"]) {
      if (arch == "x86_64") {
        // GpuInfo matters only on this branch; an arm64 type gets the same image type with or
        // without it.
        return std::optional<std::string>(t["GpuInfo"].is_object() ? "AL2_x86_64_GPU"
                                                                   : "AL2_x86_64");
      }
      if (arch == "arm64") return std::optional<std::string>("AL2_ARM_64");
    }
  }
  return std::optional<std::string>();
}

errors::Result<Json> AWSIntegration::DescribeAvailabilityZones(const webctx::Context& ctx,
                                                               const std::string& region) const {
  auto session = GetSession(ctx, region);
  if (!session) return session.error();
  return WithRequest(aws::Client("ec2", *session), ctx).Call("DescribeAvailabilityZones");
}

}  // namespace models

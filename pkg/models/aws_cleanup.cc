// Load-balancer clean-up and container repositories in one region of a
// customer's account.
#include "pkg/logger/logger.h"
#include "pkg/models/aws_tasks.h"
#include "pkg/models/rows.h"

namespace models {

using internal::ForEachAtOnce;
using internal::Gathered;
using internal::WithRequest;

namespace {

// Both load-balancer services take at most this many balancers per DescribeTags.
constexpr size_t kTagBatch = 20;

struct ElbApi {
  const char* service;       // "elb" or "elbv2"
  const char* list_key;      // the balancers in a DescribeLoadBalancers answer
  const char* id_member;     // what identifies a balancer there
  const char* tag_id;        // and in a DescribeTags answer
  const char* tags_input;    // DescribeTags' list of balancers
  const char* delete_input;  // DeleteLoadBalancer's balancer
};

constexpr ElbApi kClassic{"elb",
                          "LoadBalancerDescriptions",
                          "LoadBalancerName",
                          "LoadBalancerName",
                          "LoadBalancerNames",
                          "LoadBalancerName"};
constexpr ElbApi kV2{"elbv2",       "LoadBalancers", "LoadBalancerArn",
                     "ResourceArn", "ResourceArns",  "LoadBalancerArn"};

// Deletes the balancers tagged `tag_key` = "true". Both generations ask for
// that exact value: a balancer tagged "false" is meant to stay.
errors::Result<std::optional<std::vector<Json>>> DeleteTagged(const AWSIntegration& row,
                                                              const webctx::Context& ctx,
                                                              const std::string& region,
                                                              const std::string& tag_key,
                                                              const ElbApi& api) {
  auto session = row.GetSession(ctx, region);
  if (!session) return session.error();
  aws::Client client(api.service, *session);
  // Every page, so that no tagged balancer is missed.
  auto listed = client.CallAll("DescribeLoadBalancers");
  if (!listed) {
    logger::Log().Error("Could not get load balancers. Err: {}", listed.error().Message());
    return listed.error();
  }
  std::vector<std::string> ids;
  if ((*listed)[api.list_key].is_array()) {
    for (const auto& lb : (*listed)[api.list_key]) {
      if (lb[api.id_member].is_string()) ids.push_back(lb[api.id_member].get<std::string>());
    }
  }
  std::optional<std::vector<Json>> none;
  // A region without balancers has nothing to clean up (the tag query
  // refuses an empty list).
  if (ids.empty()) return none;

  std::vector<std::string> doomed;
  for (size_t i = 0; i < ids.size(); i += kTagBatch) {
    Json batch = Json::array();
    for (size_t j = i; j < ids.size() && j < i + kTagBatch; ++j) batch.push_back(ids[j]);
    auto tags = client.Call("DescribeTags", {{api.tags_input, batch}});
    if (!tags) {
      logger::Log().Error("Could not get load balancer tags. Err: {}", tags.error().Message());
      return tags.error();
    }
    if (!(*tags)["TagDescriptions"].is_array()) continue;
    for (const auto& d : (*tags)["TagDescriptions"]) {
      if (!d[api.tag_id].is_string() || !d["Tags"].is_array()) continue;
      for (const auto& t : d["Tags"]) {
        if (t["Key"] == tag_key && t["Value"] == "true") {
          doomed.push_back(d[api.tag_id].get<std::string>());
        }
      }
    }
  }

  Gathered<Json> deleted;
  auto st = ForEachAtOnce(doomed, [&](const std::string& id) {
    auto out = client.Call("DeleteLoadBalancer", {{api.delete_input, id}});
    if (!out) {
      logger::Log().Warn("Could not delete lb {}. Err: {}", id, out.error().Message());
      return;
    }
    deleted.Add(std::move(*out));
  });
  if (!st.ok()) return st.error();
  if (deleted.Items().empty()) return none;
  return std::move(deleted.Items());
}

}  // namespace

errors::Result<std::optional<std::vector<Json>>> AWSIntegration::DeleteElbs(
    const webctx::Context& ctx, const std::string& region, const std::string& tag_key) const {
  return DeleteTagged(*this, ctx, region, tag_key, kClassic);
}

errors::Result<std::optional<std::vector<Json>>> AWSIntegration::DeleteElbsV2(
    const webctx::Context& ctx, const std::string& region, const std::string& tag_key) const {
  return DeleteTagged(*this, ctx, region, tag_key, kV2);
}

errors::Result<AWSIntergrationECR> AWSIntegration::NewECR(const webctx::Context& ctx,
                                                          const std::string& region) const {
  auto session = GetSession(ctx, region);
  if (!session) return session.error();
  return AWSIntergrationECR{&ctx, region, this, aws::Client("ecr", *session)};
}

errors::Result<Json> AWSIntergrationECR::CreateRepository(const std::string& name) const {
  return WithRequest(Ecr, *Ctx).Call("CreateRepository", {{"RepositoryName", name}});
}

}  // namespace models

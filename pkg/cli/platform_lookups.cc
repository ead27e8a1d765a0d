/*
 * Finds platform records by name and remembers them for the run. The memoised look-ups build a
 * key, try Memo, and on a miss get a client, send the request, pick one record and pass it through
 * Store. GetClusterInfo goes straight to the platform. The table in `p.state` holds values of
 * mixed types, so a key prefix must stay tied to one record type.
 */
#include "pkg/cli/platform_lookups.h"

#include <any>

#include "pkg/cli/api_client.h"
#include "pkg/logger/logger.h"

namespace cli {
namespace {

// The stored record under `key`, logging `hit_line` (when given) on a hit.
template <class T>
const T* Memo(Platform& p, const std::string& key, const char* hit_line) {
  auto& memo = p.state.lookupMemo;
  auto it = memo.find(key);
  if (it == memo.end()) return nullptr;
  if (hit_line) logger::Log().Info("{}", hit_line);
  // The pointer form of any_cast gives null when the stored type is not T, and the caller then
  // goes on as for a miss. The result points into the table, so callers copy it at once.
  return std::any_cast<T>(&it->second);
}

// Replaces an entry already under `key` and gives the record back, so a look-up can store and
// return in one step.
template <class T>
T Store(Platform& p, const std::string& key, T value) {
  p.state.lookupMemo[key] = value;
  return value;
}

}  // namespace

errors::Result<sdk::V1CloudIntegration> GetCloudIntegration(Platform& p,
                                                            const std::string& cloud_provider,
                                                            const std::string& cloud_entity) {
  const std::string key = "zel_cloud_integration_" + cloud_entity;
  if (auto* hit = Memo<sdk::V1CloudIntegration>(p, key, nullptr)) return *hit;
  auto client = GetTessaryClientFromOpenApi(p);
  if (!client) return client.error();
  auto listed = client->V1CloudApi->ListIntegrations(sdk::Context())
                    .CloudProvider(cloud_provider)
                    .CloudEntity(cloud_entity)
                    .Execute();
  if (!listed.status) return listed.status.error();
  // Must come before front(), which is undefined on an empty list. An empty answer is a successful
  // call, so the status check above does not catch it.
  if (listed.result.empty()) {
    return errors::Error("failed to find cloud integration for " + cloud_entity);
  }
  return Store(p, key, listed.result.front());
}

errors::Result<sdk::Environment> GetEnvironmentInfo(Platform& p, const std::string& name) {
  const std::string key = "zel_env_" + name;
  if (auto* hit = Memo<sdk::Environment>(p, key, "Returning cached environment data.")) {
    return *hit;
  }
  auto client = GetTessaryClientFromOpenApi(p);
  if (!client) return client.error();
  // The platform does the filtering by name; the names that come back are not compared here, and
  // the first record is taken.
  auto listed = client->V1EnvironmentApi->ListEnvironments(sdk::Context()).Name(name).Execute();
  if (!listed.status) return listed.status.error();
  if (listed.result.empty()) {
    return errors::Error("failed to find environment with name : " + name);
  }
  return Store(p, key, listed.result.front());
}

errors::Result<sdk::CommonsInfraDetail> GetClusterInfo(Platform& p, std::uint64_t environment_id,
                                                       const std::string& cluster_name) {
  auto client = GetTessaryClientFromOpenApi(p);
  if (!client) return client.error();
  auto listed = client->V1KubeApi->ListClusters(sdk::Context())
                    .EnvironmentId(std::to_string(environment_id))
                    .Execute();
  if (!listed.status) return listed.status.error();
  for (const auto& cluster : listed.result) {
    // The comparison is exact, so "B" does not find a cluster named "b". The request filters by
    // environment alone, which is why the name is checked here.
    if (cluster.GetName() == cluster_name) return cluster;
  }
  return errors::Error("failed to find cluster with name : " + cluster_name);
}

errors::Result<sdk::CommonsContainerRegistry> GetContainerRegistryInfo(
    Platform& p, std::uint64_t environment_id, const std::string& cluster_id,
    const std::string& environment_name, const std::string& region,
    const std::string& registry_name) {
  // For example "zel_cr_prod_us-east-1_web". The region is not part of the request, so the same
  // registry asked for under two regions is fetched twice and stored twice.
  const std::string key = "zel_cr_" + environment_name + "_" + region + "_" + registry_name;
  if (auto* hit = Memo<sdk::CommonsContainerRegistry>(p, key, "Returning cached registry data.")) {
    return *hit;
  }
  auto client = GetTessaryClientFromOpenApi(p);
  if (!client) return client.error();
  auto listed = client->V1RegistriesApi->ListRegistries(sdk::Context())
                    .EnvironmentId(std::to_string(environment_id))
                    .ClusterId(cluster_id)
                    .Execute();
  if (!listed.status) return listed.status.error();
  for (const auto& registry : listed.result) {
    // Only the matching registry is stored; asking for another name from the same list sends a new
    // request.
    if (registry.GetName() == registry_name) return Store(p, key, registry);
  }
  return errors::Error("failed to find container registry with name : " + registry_name);
}

errors::Result<sdk::V1CloudTemporaryCreds> FetchTemporaryAwsCliCredentials(
    Platform& p, const std::string& region) {
  const std::string key = "zel_awscli_cred_" + region;
  if (auto* hit = Memo<sdk::V1CloudTemporaryCreds>(
          p, key, "Returning cached aws cli configuration data.")) {
    return *hit;
  }
  auto client = GetTessaryClientFromOpenApi(p);
  if (!client) return client.error();
  // The "-" takes the place of an integration id in the request path, giving
  // "/integrations/-/temporary-credentials".
  auto creds = client->V1CloudApi->GenerateTemporaryCredentials(sdk::Context(), "-")
                   .CloudProvider("aws")
                   .Execute();
  if (!creds.status) return creds.status.error();
  // A successful answer without a record becomes an empty one, which is stored and handed out like
  // any other.
  return Store(p, key, creds.result.value_or(sdk::V1CloudTemporaryCreds()));
}

}  // namespace cli

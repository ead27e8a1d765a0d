/*
 * Finds an application's deployment or build configuration on the platform and fetches its
 * secrets. Both roads start with ReadNames, which writes the names from the values file into the
 * caller's AppFromValues. The deployment road then narrows down by ids, from environment to
 * cluster to deployment, while the build road asks once for a name composed of the same parts.
 * Where a list comes back, its first entry is used and an empty list is an error.
 */
#include "cmd/zel/cmd/app/envvars_lookup.h"

#include "cmd/zel/cmd/app/values.h"
#include "pkg/logger/logger.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd::app::fo {
namespace {

// The text under `key`; a number, boolean, list, mapping or no value counts
// as missing.
bool TextAt(const YAML::Node& map, const char* key, std::string* out) {
  YAML::Node v = map[key];
  // IsDefined has to be asked first: a missing key gives an undefined node, and asking such a node
  // for its kind can throw.
  if (!v.IsDefined() || !v.IsScalar()) return false;
  // Type matters only for unquoted text: `cluster: 12` counts as missing, while `cluster: "12"` is
  // accepted.
  if (yamlio::IsPlainScalar(v) && yamlio::ResolvePlain(v.Scalar()) != yamlio::ScalarKind::kString) {
    return false;
  }
  *out = v.Scalar();
  return true;
}

// Fills the names of `l` from its values file.
errors::Status ReadNames(AppFromValues& l) {
  auto parsed = yamlio::ParseYAML(l.values, l.file);
  // A null document passes here and is dealt with below; a list or bare scalar is turned into an
  // error so that it shares the logging of a parse failure.
  if (parsed && !parsed->IsNull() && !parsed->IsMap()) {
    parsed = errors::Error("yaml: the document is not a mapping");
  }
  if (!parsed) {
    logger::Log().Info("Not a valid yaml file");
    return parsed.error();
  }
  const YAML::Node& values = *parsed;
  // A name the caller has already set is kept. Otherwise an empty file fails here, as it has no
  // mapping to search.
  if (l.app_name.empty() && (!values.IsMap() || !TextAt(values, "appName", &l.app_name))) {
    return errors::Error("No 'appName' found in values file");
  }
  if (!values.IsMap()) return errors::Ok();
  YAML::Node section = values["velkoran"];
  // The section as a whole is optional, and without it the three names stay as the caller left
  // them. Once it is there, all three must be text, and the first one missing in the order env,
  // region, cluster decides the error.
  if (!section.IsDefined() || !section.IsMap()) return errors::Ok();
  if (!TextAt(section, "env", &l.environment_name)) {
    return errors::Error("No environment found in values file. Missing '$.velkoran.env'.");
  }
  if (!TextAt(section, "region", &l.region)) {
    return errors::Error("No region found in values file. Missing '$.velkoran.region'.");
  }
  if (!TextAt(section, "cluster", &l.cluster_name)) {
    return errors::Error("No cluster found in values file. Missing '$.velkoran.cluster'.");
  }
  return errors::Ok();
}

// Applies the `set` values to the values file. The look-ups are made with
// the file as it is, so the result only tells whether the values parse.
errors::Status mergeSetOptions(const AppFromValues& l) {
  // The merged mapping is local and dropped on return; only the status leaves this function.
  auto mapping = YamlMapping(l.values, l.file);
  if (!mapping) return mapping.error();
  return PopulateSetOptions(*mapping, l.set);
}

std::string makeBuildName(const AppFromValues& l) {
  // For example, environment "prod", cluster "main" and application "web" give "prod-main-web";
  // the region is not part of the name.
  return l.environment_name + "-" + l.cluster_name + "-" + l.app_name;
}

}  // namespace

errors::Result<sdk::CommonsDeploymentConfig> GetDeployment(sdk::APIClient& client,
                                                           AppFromValues& l) {
  if (errors::Status st = ReadNames(l); !st) return st.error();
  auto envs = client.V1EnvironmentApi->ListEnvironments(sdk::Context())
                  .Name(l.environment_name)
                  .Region(l.region)
                  .Execute();
  if (!envs.status) return envs.status.error();
  if (envs.result.empty()) {
    return errors::Error("No environment found with name '" + l.environment_name +
                         "' and region '" + l.region + "' found");
  }
  // The environment's id limits the search, so a cluster of the same name in another environment
  // is not picked up. The filter takes the id as text.
  auto infras = client.V1InfraApi->GetResources(sdk::Context())
                    .EnvironmentId(std::to_string(envs.result.front().GetId()))
                    .ResourceType({"eks", "gke", "kube"})
                    .Name(l.cluster_name)
                    .Execute();
  if (!infras.status) return infras.status.error();
  if (infras.result.empty()) {
    return errors::Error("No infras found with name '" + l.cluster_name + "' in env '" +
                         l.environment_name + "' and region '" + l.region + "'");
  }
  auto deployments = client.V1DeploymentApi->ListDeployments(sdk::Context())
                         .Name(l.app_name)
                         .InfraId(infras.result.front().GetId())
                         .Execute();
  if (!deployments.status) return deployments.status.error();
  // Checked before the empty list is, so a malformed `set` value is reported ahead of a missing
  // deployment.
  if (errors::Status st = mergeSetOptions(l); !st) return st.error();
  if (deployments.result.empty()) {
    return errors::Error("Deployment config '" + l.app_name + "' does not exist.");
  }
  return deployments.result.front();
}

errors::Result<sdk::CommonsDeploymentSecret> GetDeploymentSecret(sdk::APIClient& client,
                                                                 AppFromValues& l) {
  auto deployment = GetDeployment(client, l);
  if (!deployment) return deployment.error();
  auto secret =
      client.V1DeploymentApi->GetDeploymentSecret(sdk::Context(), deployment->GetId()).Execute();
  if (!secret.status) return secret.status.error();
  // A successful answer without a body becomes a default record rather than an error.
  return secret.result.value_or(sdk::CommonsDeploymentSecret());
}

errors::Result<sdk::CommonsBuildConfig> GetBuild(sdk::APIClient& client, AppFromValues& l) {
  if (errors::Status st = ReadNames(l); !st) return st.error();
  // Must follow ReadNames, which fills the three parts.
  const std::string name = makeBuildName(l);
  auto builds = client.V1BuildsApi->GetBuildConfigs(sdk::Context()).Name(name).Execute();
  if (!builds.status) return builds.status.error();
  if (builds.result.empty()) return errors::Error("Build config '" + name + "' does not exist.");
  return builds.result.front();
}

errors::Result<sdk::CommonsBuildSecretFetch> GetBuildSecrets(sdk::APIClient& client,
                                                             AppFromValues& l) {
  auto build = GetBuild(client, l);
  if (!build) return build.error();
  auto secrets = client.V1BuildsApi->GetBuildSecrets(sdk::Context(), build->GetId()).Execute();
  if (!secrets.status) return secrets.status.error();
  return secrets.result.value_or(sdk::CommonsBuildSecretFetch());
}

}  // namespace cmd::app::fo

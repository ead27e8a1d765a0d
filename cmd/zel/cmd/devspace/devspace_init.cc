/*
 * Gathers what a DevSpace profile needs, then writes it and switches to it. The organisation,
 * environment and cluster come from the platform, while the port, service type and registry name
 * come from the local values file. The registry name selects how the address is found. These
 * lookups all precede `SaveDevspaceFile`, so a failed one leaves "./devspace.yaml" as it was.
 */
#include "cmd/zel/cmd/devspace/devspace_init.h"

#include "cmd/zel/cmd/configure/aws_cli.h"
#include "cmd/zel/cmd/configure/kubectl_context.h"
#include "cmd/zel/cmd/configure/platform_records.h"
#include "cmd/zel/cmd/devspace/devspace_context.h"
#include "cmd/zel/cmd/devspace/devspace_file.h"
#include "cmd/zel/cmd/registry/docker_login.h"
#include "cmd/zel/cmd/registry/values_file.h"
#include "pkg/cli/local_tools.h"
#include "pkg/cli/platform_lookups.h"
#include "pkg/logger/logger.h"

namespace cmd::devspace {

std::unique_ptr<command::Command> NewDevspaceInitCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DevspaceInitOptions> run) {
  auto o = std::make_shared<DevspaceInitOptions>(
      DevspaceInitOptions{.platform = s.platform, .terminal = s.terminal});
  auto c = std::make_unique<command::Command>(
      "devspace-init --env ENVNAME --cluster CLUSTERNAME --app APPNAME");
  c->short_help = "Initialize devspace configuration file";
  registry::BindAppFlags(*c, &o->target, true);
  c->run = cmdutil::BindRun(o, std::move(run), RunDevspaceInit);
  return c;
}

namespace {

constexpr char kEcrImageRoot[] = "/velkoran";
constexpr char kUnknownRegistry[] = "uknown.container.registry";

// Only the ECR case sets a separate `root`; the other cases put the whole address into `url`.
struct RegistryAddress {
  std::string url;
  std::string root;
};

}  // namespace

errors::Status RunDevspaceInit(DevspaceInitOptions& o) {
  o.io.silence_usage = true;
  cli::Platform& p = o.platform;
  const registry::AppFlags& t = o.target;
  auto org = configure::LoadOrg(p);
  if (!org) return org.error();
  logger::Log().Info("org data loaded [OrgName : {}]", org->Name);
  auto env = configure::LoadEnvironment(p, t.env);
  if (!env) return env.error();
  auto cluster = configure::LoadCluster(p, *env, t.cluster);
  if (!cluster) return cluster.error();
  logger::Log().Info("environment data loaded [OrgName : {}, environment : {}]", org->Name,
                     env->GetName());
  const std::string& region = env->GetRegion();

  // The path read here also goes into the profile as `ValuesFile`, so the port and service type in
  // the profile come from the same file that the deployment is pointed at.
  std::string values_path = registry::LocalValuesPath(t.env, t.app);
  auto values = registry::ReadLocalValues(values_path, p.disk);
  if (!values) return values.error();
  const std::string& registry_name = values->image_registry;
  logger::Log().Info("Container Registry to be used [environment : {}, registry: {}]",
                     env->GetName(), registry_name);

  std::string profile = DevspaceProfileName(org->Name, t.env, t.cluster, t.app);
  // This text ends up as the hook's `--context`, which `devspace-hook` compares with kubectl's
  // current context character by character. A different spelling would bring up its prompt on each
  // deployment.
  std::string kube_context = configure::KubeContextAlias(org->Name, t.env, t.cluster);

  RegistryAddress address;
  // An ECR host is made of the account number and the region, so AWS has to be asked who the
  // caller is. The AWS tool is checked and its profile configured before that question.
  if (registry_name == "ecr") {
    if (auto st = cli::CheckAwsInstallation(p); !st) return st;
    if (auto st = configure::configureAwsCliProfileImpl(p, "", region); !st) {
      logger::Log().Error("failed to configure aws cli profile");
      return st;
    }
    std::string aws_profile = configure::OrgAwsProfile(org->Name);
    auto identity = cli::GetAwsCallerIdentity(p, aws_profile);
    if (!identity) {
      std::string text = "failed to fetch aws caller information : " + aws_profile;
      logger::Log().Error("{}", text);
      return errors::Error(text);
    }
    address = {registry::EcrRegistryHost(identity->Account, region), kEcrImageRoot};
  } else if (registry_name.empty()) {
    address = {kUnknownRegistry, ""};
  } else {
    auto found =
        cli::GetContainerRegistryInfo(p, static_cast<std::uint64_t>(env->GetId()), cluster->GetId(),
                                      env->GetName(), region, registry_name);
    if (!found) {
      std::string text = "failed to fetch container registry information : " + registry_name;
      logger::Log().Error("{}", text);
      return errors::Error(text);
    }
    address = {found->GetUrl(), ""};
  }

  tmpl::Values template_values = {
      {"AppName", t.app},
      {"AppPort", values->port},
      {"ValuesFile", values_path},
      {"ContainerRegistryUrl", address.url},
      {"ContainerRegistryRoot", address.root},
      {"ServiceType", values->service_type},
      {"EnvironmentName", env->GetName()},
      {"ClusterName", t.cluster},
      {"ClusterNamespace", env->GetName()},
      {"ClusterContext", kube_context},
  };
  // The detailed reason goes to the log; the returned error names only the profile.
  if (auto saved = SaveDevspaceFile(p, profile, std::move(template_values)); !saved) {
    logger::Log().Error("{}", saved.error().Message());
    return errors::Error("failed to initialize devspace  [profile:" + profile + "]");
  }
  logger::Log().Info("Devspace intialized successfully [profile : {}]", profile);
  logger::Log().Info("Auto configuring devspace context for use....");
  // The profile is already on disk here, so a failure in this step leaves it there. Running the
  // command again replaces the entry of that name and does not add a second.
  return configureDevspaceContextImpl(p, o.terminal, t.env, t.cluster, t.app);
}

}  // namespace cmd::devspace

/*
 * Adds a cluster to the user's kubeconfig by running the AWS CLI. The organisation and environment
 * records are loaded first, because the profile, the alias and the default region are derived from
 * them. Only then is the AWS CLI looked for and run. The cluster's name is not looked up on the
 * platform; it goes to `aws` as given.
 */
#include "cmd/zel/cmd/configure/kubectl_context.h"

#include "cmd/zel/cmd/configure/aws_cli.h"
#include "cmd/zel/cmd/configure/platform_records.h"
#include "pkg/cli/local_tools.h"
#include "pkg/logger/logger.h"

namespace cmd::configure {

std::unique_ptr<command::Command> NewKubectlContextCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<KubectlContextOptions> run) {
  auto o = std::make_shared<KubectlContextOptions>(KubectlContextOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>(
      "kubectl-context --env environment --name cluster-name --region region");
  c->short_help = "Creates a kubeconfig for the cluster";
  c->Flags().String("name", "", &o->name, "", "The name of the cluster");
  c->Flags().String("env", "", &o->env, "", "The environment of the cluster");
  c->Flags().String("region", "", &o->region, "", "The region of the cluster");
  // The region is left optional because the environment's record supplies one.
  c->MarkFlagRequired("name");
  c->MarkFlagRequired("env");
  c->run = cmdutil::BindRun(o, std::move(run), RunKubectlContext);
  return c;
}

errors::Status RunKubectlContext(KubectlContextOptions& o) {
  o.io.silence_usage = true;
  return configureKubectlContextImpl(o.platform, o.env, o.name, o.region);
}

std::string KubeContextAlias(const std::string& org_name, const std::string& environment,
                             const std::string& cluster) {
  std::string alias = "zel-" + org_name + "-" + environment + "-" + cluster;
  // Only the ASCII letters change, whatever the locale; other bytes stay. "Acme", "Prod" and
  // "main" give "zel-acme-prod-main".
  for (char& c : alias) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return alias;
}

errors::Status configureKubectlContextImpl(cli::Platform& p, const std::string& environment,
                                           const std::string& cluster, const std::string& region) {
  auto org = LoadOrg(p);
  if (!org) return org.error();
  logger::Log().Info("org data loaded [OrgName : {}]", org->Name);
  auto env = LoadEnvironment(p, environment);
  if (!env) return env.error();
  logger::Log().Info("environment data loaded [OrgName : {}, environment : {}]", org->Name,
                     env->GetName());
  std::string chosen = region.empty() ? env->GetRegion() : region;
  // The profile is only named here, not written. `configureAwsCliProfileImpl` fills the same one
  // when it is called with an empty profile name.
  std::string profile = OrgAwsProfile(org->Name);
  std::string alias = KubeContextAlias(org->Name, environment, cluster);

  // Checked before the run, so that an AWS CLI problem is reported by this check and not as a
  // failed start.
  if (auto st = cli::CheckAwsInstallation(p); !st) return st;
  // Each value is an argument of its own, so a profile such as "ZEL-ACME LABS" stays whole despite
  // its blank.
  auto run = proc::OutputOrError(
      p.runner, {.program = "aws",
                 .args = {"eks", "update-kubeconfig", "--name", cluster, "--region", chosen,
                          "--profile", profile, "--alias", alias}});
  if (!run) return run.error();
  logger::Log().Info("{}", *run);
  logger::Log().Info("Kubeconfig context Created [Name :  {}]", alias);
  return errors::Ok();
}

}  // namespace cmd::configure

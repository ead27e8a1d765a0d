/*
 * Sets up the local command-line tools, one after another, for one application of one cluster.
 * RunDevspaceContext unpacks the flags and calls configureDevspaceContextImpl, which looks up the
 * organisation and environment, then configures the AWS CLI, kubectl, DevSpace and Docker in that
 * order. The lookups come first because the later steps need the organisation's name and the
 * environment's region. A failure ends the sequence, and what earlier steps changed stays changed.
 */
#include "cmd/zel/cmd/devspace/devspace_context.h"

#include "cmd/zel/cmd/configure/aws_cli.h"
#include "cmd/zel/cmd/configure/kubectl_context.h"
#include "cmd/zel/cmd/configure/platform_records.h"
#include "cmd/zel/cmd/registry/docker_login.h"
#include "pkg/logger/logger.h"

namespace cmd::devspace {

std::unique_ptr<command::Command> NewDevspaceContextCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DevspaceContextOptions> run) {
  auto o = std::make_shared<DevspaceContextOptions>(
      DevspaceContextOptions{.platform = s.platform, .terminal = s.terminal});
  auto c = std::make_unique<command::Command>(
      "devspace-context --env ENVNAME --cluster CLUSTERNAME --app APPNAME");
  c->short_help = "Initialize devspace configuration file.";
  registry::BindAppFlags(*c, &o->target, true);
  c->run = cmdutil::BindRun(o, std::move(run), RunDevspaceContext);
  return c;
}

errors::Status RunDevspaceContext(DevspaceContextOptions& o) {
  o.io.silence_usage = true;
  return configureDevspaceContextImpl(o.platform, o.terminal, o.target.env, o.target.cluster,
                                      o.target.app);
}

std::string DevspaceProfileName(const std::string& org_name, const std::string& environment,
                                const std::string& cluster, const std::string& app) {
  // Organisation "Acme", environment "dev", cluster "main" and app "api" give
  // "zel-Acme-dev-main-api". `devspace use profile` selects by name, so the profile in the
  // DevSpace file has to carry exactly this text.
  return "zel-" + org_name + "-" + environment + "-" + cluster + "-" + app;
}

errors::Status configureDevspaceContextImpl(cli::Platform& p,
                                            const cmdutil::TerminalFactory& terminal,
                                            const std::string& environment,
                                            const std::string& cluster, const std::string& app) {
  auto org = configure::LoadOrg(p);
  if (!org) return org.error();
  auto env = configure::LoadEnvironment(p, environment);
  if (!env) return env.error();
  // The region comes from the platform's record of the environment, not from a flag, and serves
  // both the AWS profile and the kubectl context.
  const std::string& region = env->GetRegion();
  std::string profile = DevspaceProfileName(org->Name, environment, cluster, app);

  if (auto st = configure::configureAwsCliProfileImpl(p, "", region); !st) {
    logger::Log().Error("failed to configure aws cli profile");
    return st;
  }
  // Has to come before the `devspace use context` run below, which selects a context by its name
  // in the kubeconfig.
  if (auto st = configure::configureKubectlContextImpl(p, environment, cluster, region); !st) {
    logger::Log().Error("failed to configure kubectl context");
    return st;
  }

  struct Use {
    const char* what;
    std::string value;
    const char* logged;  // the log line, before the value and "]"
  };
  // Each row becomes one run, such as `devspace use namespace dev` for the environment "dev": the
  // namespace is the environment's own name. The context is the alias built from organisation,
  // environment and cluster.
  const Use uses[] = {
      {"profile", profile, "devpsace profile set for use [profileName : "},
      {"context", configure::KubeContextAlias(org->Name, environment, cluster),
       "devpsace context set for use [context : "},
      {"namespace", environment, "devpsace namespace set for use [namespace : "},
  };
  for (const Use& use : uses) {
    // If the second run fails, the profile chosen by the first remains selected and the namespace
    // is not set.
    auto run = proc::OutputOrError(p.runner,
                                   {.program = "devspace", .args = {"use", use.what, use.value}});
    if (!run) return run.error();
    logger::Log().Info("{}{}]", use.logged, use.value);
  }

  // Comes last, so a failed login still leaves the AWS, kubectl and DevSpace settings in place.
  if (auto st = registry::dockerLoginImpl(p, terminal, environment, cluster, app); !st) {
    logger::Log().Error("failed to docker login to container registry");
    return st;
  }
  return errors::Ok();
}

}  // namespace cmd::devspace

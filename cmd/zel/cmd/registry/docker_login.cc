/*
 * Logs Docker in to whichever registry an application's values file names. dockerLoginImpl drives
 * it: it loads the organisation, environment and cluster records, reads the values file and picks
 * a branch by registry name. EcrLogin takes its password from the AWS CLI, while
 * PlatformRegistryLogin prompts for credentials. Each step returns its error at once, so a login
 * is attempted only after the lookups have succeeded.
 */
#include "cmd/zel/cmd/registry/docker_login.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "cmd/zel/cmd/configure/aws_cli.h"
#include "cmd/zel/cmd/configure/platform_records.h"
#include "cmd/zel/cmd/registry/values_file.h"
#include "pkg/cli/local_tools.h"
#include "pkg/cli/platform_lookups.h"
#include "pkg/logger/logger.h"
#include "pkg/prompt/prompt.h"
#include "pkg/strutil/quote.h"

namespace cmd::registry {

std::unique_ptr<command::Command> NewDockerLoginCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<DockerLoginOptions> run) {
  // The terminal is carried as a factory, so that one is created only if a registry needs typed
  // credentials.
  auto o = std::make_shared<DockerLoginOptions>(
      DockerLoginOptions{.platform = s.platform, .terminal = s.terminal});
  auto c = std::make_unique<command::Command>(
      "docker-login --env ENVNAME --cluster CLUSTERNAME --app APPNAME");
  c->short_help = "Docker login for container registry for particular app";
  c->deprecated = cmdutil::kRemovedSoon;
  // All three are required: environment and application select the values file, environment and
  // cluster select the platform records.
  BindAppFlags(*c, &o->target, true);
  c->run = cmdutil::BindRun(o, std::move(run), RunDockerLogin);
  return c;
}

errors::Status RunDockerLogin(DockerLoginOptions& o) {
  o.io.silence_usage = true;
  return dockerLoginImpl(o.platform, o.terminal, o.target.env, o.target.cluster, o.target.app);
}

// Account "123456789012" in region "us-east-1" gives
// "123456789012.dkr.ecr.us-east-1.amazonaws.com".
std::string EcrRegistryHost(const std::string& account, const std::string& region) {
  return account + ".dkr.ecr." + region + ".amazonaws.com";
}

namespace {

// The organisation's ECR registry: the password from the AWS CLI, piped
// into Docker.
errors::Status EcrLogin(cli::Platform& p, const std::string& org_name, const std::string& region) {
  if (auto st = cli::CheckAwsInstallation(p); !st) return st;
  // The profile has to be written before the identity query and the password request below, which
  // both run under it.
  if (auto st = configure::configureAwsCliProfileImpl(p, "", region); !st) {
    logger::Log().Error("failed to configure aws cli profile");
    return st;
  }
  // Derived from the organisation name; it must be the same profile that was configured above, or
  // the aws calls would use other credentials.
  std::string profile = configure::OrgAwsProfile(org_name);
  auto identity = cli::GetAwsCallerIdentity(p, profile);
  if (!identity) return identity.error();
  // The account is the one the profile's credentials belong to, so the host always matches the
  // identity that requests the password.
  std::string host = EcrRegistryHost(identity->Account, region);
  // The password goes straight from the output of aws to the input of docker and so appears in
  // neither argument list. ECR expects the fixed user name "AWS" with such a password.
  auto both = p.runner.RunPipe(
      {.program = "aws",
       .args = {"ecr", "get-login-password", "--region", region, "--profile", profile}},
      {.program = "docker", .args = {"login", "--username", "AWS", "--password-stdin", host}});
  if (!both) return both.error();
  // A separate case from the check above: the pipe was run, but a program in it failed, and the
  // captured output explains why.
  if (!both->ExitError()) return errors::Error(both->output);
  logger::Log().Info("docker login completed : {}", both->output);
  return errors::Ok();
}

// A registry registered on the platform, with credentials typed in.
errors::Status PlatformRegistryLogin(cli::Platform& p, const cmdutil::TerminalFactory& terminal,
                                     const sdk::CommonsContainerRegistry& registry) {
  const std::string& url = registry.GetUrl();
  // Docker would take it as one of its options, before anything is typed.
  if (!url.empty() && url[0] == '-') {
    return errors::Error("refusing the registry URL " + strutil::Quote(url) +
                         " sent by the platform: it starts with \"-\"");
  }
  logger::Log().Info("Initiating docker login for registry : {}", url);
  // Created only after the URL check, so a refused registry never prompts the user.
  std::unique_ptr<prompt::Terminal> term = terminal();
  auto user = prompt::AskText(*term, {.label = "Username", .validate = {}, .mask = false});
  if (!user) return user.error();
  auto password = prompt::AskText(*term, {.label = "password", .validate = {}, .mask = true});
  if (!password) return password.error();
  auto run = proc::OutputOrError(p.runner,
                                 {.program = "docker",
                                  .args = {"login", "--username", *user, "--password-stdin", url},
                                  .input = *password});
  if (!run) return run.error();
  logger::Log().Info("docker login completed : {}", *run);
  return errors::Ok();
}

}  // namespace

errors::Status dockerLoginImpl(cli::Platform& p, const cmdutil::TerminalFactory& terminal,
                               const std::string& environment, const std::string& cluster,
                               const std::string& app) {
  // Comes first, so a problem with Docker is reported before any platform lookup or prompt.
  if (auto st = cli::CheckDockerInstallation(p); !st) return st;
  auto org = configure::LoadOrg(p);
  if (!org) return org.error();
  logger::Log().Info("org data loaded [OrgName : {}]", org->Name);
  auto env = configure::LoadEnvironment(p, environment);
  if (!env) return env.error();
  auto cluster_info = configure::LoadCluster(p, *env, cluster);
  if (!cluster_info) return cluster_info.error();
  logger::Log().Info("environment data loaded [OrgName : {}, environment : {}]", org->Name,
                     env->GetName());
  // The region comes from the environment's record, not from a flag, and serves both the ECR login
  // and the platform registry lookup.
  const std::string& region = env->GetRegion();

  // Uses the environment name as typed, not the one in the loaded record, so the user's spelling
  // decides which file is read.
  auto values = ReadLocalValues(LocalValuesPath(environment, app), p.disk);
  if (!values) return values.error();
  const std::string& name = values->image_registry;
  logger::Log().Info("Container Registry to be used [environment : {}, registry: {}]",
                     env->GetName(), name);

  // The match is exact: "ecr" takes this branch, while "ECR" would be looked up as a registry
  // registered on the platform.
  if (name == "ecr") return EcrLogin(p, org->Name, region);
  // The name is empty when the values file has no text under velkoran.imageRegistry; stopping here
  // avoids a lookup without a name.
  if (name.empty()) return errors::Error("uknown container registry [registry : " + name + "]");
  auto registry =
      cli::GetContainerRegistryInfo(p, static_cast<std::uint64_t>(env->GetId()),
                                    cluster_info->GetId(), env->GetName(), region, name);
  if (!registry) {
    logger::Log().Error("failed to fetch container registry information [registry: {}] ", name);
    return registry.error();
  }
  return PlatformRegistryLogin(p, terminal, *registry);
}

}  // namespace cmd::registry

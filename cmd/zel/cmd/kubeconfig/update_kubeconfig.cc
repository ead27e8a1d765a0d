/*
 * Binds two required flags into an options object and, at run time, passes them to the AWS CLI,
 * which makes the actual kubeconfig change. RunUpdateKubeconfig first checks the AWS installation,
 * then runs one command and logs its output.
 */
#include "cmd/zel/cmd/kubeconfig/update_kubeconfig.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/cli/local_tools.h"
#include "pkg/logger/logger.h"

namespace cmd::kubeconfig {

std::unique_ptr<command::Command> NewUpdateKubeconfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<UpdateKubeconfigOptions> run) {
  // Shared by the flags, which write into its fields, and by the bound run function, so it has to
  // outlive this call.
  auto o =
      std::make_shared<UpdateKubeconfigOptions>(UpdateKubeconfigOptions{.platform = s.platform});
  auto c =
      std::make_unique<command::Command>("update-kubeconfig --name cluster-name --region region");
  c->short_help = "Update kubeconfig for the cluster";
  c->deprecated = cmdutil::kRemovedSoon;
  c->Flags().String("name", "", &o->name, "", "The name of the cluster");
  c->Flags().String("region", "", &o->region, "", "The region of the cluster");
  c->MarkFlagRequired("name");
  c->MarkFlagRequired("region");
  c->run = cmdutil::BindRun(o, std::move(run), RunUpdateKubeconfig);
  return c;
}

errors::Status RunUpdateKubeconfig(UpdateKubeconfigOptions& o) {
  // Set before the first step that can fail, so that a failure here is reported without usage
  // text.
  o.io.silence_usage = true;
  // Checked first, so a problem with the AWS installation is reported as such and not as a failed
  // update.
  if (auto st = cli::CheckAwsInstallation(o.platform); !st) return st;
  auto run = proc::OutputOrError(o.platform.runner, {.program = "aws",
                                                     .args = {"eks", "update-kubeconfig", "--name",
                                                              o.name, "--region", o.region}});
  if (!run) return run.error();
  logger::Log().Info("{}", *run);
  logger::Log().Info("Kubeconfig context updated with {} and region {}", o.name, o.region);
  return errors::Ok();
}

}  // namespace cmd::kubeconfig

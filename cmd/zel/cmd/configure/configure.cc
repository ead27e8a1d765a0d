#include "cmd/zel/cmd/configure/configure.h"

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "cmd/zel/cmd/configure/aws_cli.h"
#include "cmd/zel/cmd/configure/kubectl_context.h"

namespace cmd::configure {

std::unique_ptr<command::Command> NewConfigureCommand(const cmdutil::Services& s) {
  auto c = cmdutil::NewParentCommand("configure", "Authenticate your machine. ");
  c->AddCommand(NewAwsCliCommand(s));
  c->AddCommand(NewKubectlContextCommand(s));
  return c;
}

}  // namespace cmd::configure

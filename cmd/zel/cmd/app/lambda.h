// `app lambda`: applications that run as AWS Lambda functions from a
// container image. The platform builds the function's template and runs the
// deploy and delete workflows; the commands start them and follow their logs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"
#include "pkg/sdk/model/models.h"

namespace cmd::app {

struct LambdaGenerateConfigOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string file{};  // --file / -f
};

/// The options of `deploy` and of `delete`.
struct LambdaOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string file{};              // --file / -f
  std::vector<std::string> set{};  // --set
};

/// `lambda` with `generate-config`, `deploy` and `delete`.
std::unique_ptr<command::Command> NewLambdaCommand(const cmdutil::Services& s);

std::unique_ptr<command::Command> NewLambdaGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<LambdaGenerateConfigOptions> run = {});
std::unique_ptr<command::Command> NewLambdaDeployCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<LambdaOptions> run = {});
std::unique_ptr<command::Command> NewLambdaDeleteCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<LambdaOptions> run = {});

/// Saves the platform's sample Lambda values file at `file`.
errors::Status RunLambdaGenerateConfig(LambdaGenerateConfigOptions& o);
/// Has the platform build the template (saved as "<appName>.yaml" in the
/// current folder), starts the deploy workflow and follows its log.
errors::Status RunLambdaDeploy(LambdaOptions& o);
/// Starts the delete workflow and follows its log.
errors::Status RunLambdaDelete(LambdaOptions& o);

/// The host of AWS's public container registry; its images give us-east-1.
inline constexpr char kEcrPublicHost[] = "public.ecr.aws";

/// The function's region: the file's `region`, else the one its image URI
/// names ("<account>.dkr.ecr.<region>.amazonaws.com/..."), us-east-1 for a
/// public image; an URI of fewer than four dot-separated parts fails.
errors::Result<std::string> LambdaRegion(const sdk::BuilderBuildSamTemplateInput& input);

}  // namespace cmd::app

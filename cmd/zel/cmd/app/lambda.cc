/*
 * Starts the platform's deploy and delete workflows for a Lambda application and follows their
 * logs, and saves a sample configuration file. Deploy and delete share one option record and one
 * command builder. Each decodes the values file twice with the same overrides, once as the
 * template input that gives the region and once as the workflow's own input. Deploy also has the
 * platform build a template, which goes into the workflow input and into a local file. Both end in
 * FollowWorkflow, whose result is the command's result.
 */
#include "cmd/zel/cmd/app/lambda.h"

#include "cmd/zel/cmd/app/values.h"
#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/cli/api_client.h"
#include "pkg/cli/lookups.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/files/files.h"
#include "pkg/wsclient/stream.h"

namespace cmd::app {
namespace {

constexpr char kSetUsage[] = "key value pair to provide overrides for the zel.yaml file";

// Deploy and delete differ only in their texts and in `run_func`, so their flags are declared once
// here. A `run` override goes to BindRun along with the default function.
std::unique_ptr<command::Command> NewLambdaRunCommand(const cmdutil::Services& s, const char* use,
                                                      const char* short_help,
                                                      cmdutil::RunOverride<LambdaOptions> run,
                                                      errors::Status (*run_func)(LambdaOptions&)) {
  // The flags write into this record at parse time and the run reads it later, so it has to
  // outlive this function.
  auto o = std::make_shared<LambdaOptions>(LambdaOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>(use);
  c->short_help = short_help;
  c->Flags().String("file", "f", &o->file, "", "File path for zel.yaml file");
  c->Flags().StringSlice("set", "", &o->set, {}, kSetUsage);
  c->run = cmdutil::BindRun(o, std::move(run), run_func);
  return c;
}

// Follows the log of the workflow the platform started.
errors::Status FollowWorkflow(cli::Platform& p, const sdk::V1ArgoWorkflowTriggerOutput& started) {
  // Without a name there is no stream to follow; say so rather than open a
  // stream of no workflow.
  if (started.GetMetadata().GetName().empty()) {
    // An answer without a body also ends here, since the callers replace it with an empty record.
    return errors::Error("the platform's answer names no started workflow to follow");
  }
  const cli::ClientState& state = p.state;
  return wsclient::LogWorkflow(state.CLISettings->TessaryWsURL + "/ws/argo-workflows/logs/" +
                                   started.GetMetadata().GetName(),
                               state.SavedAccessToken);
}

}  // namespace

// Tries three sources in order: the region given, the public registry, then the position in the
// image URI. For "1.dkr.ecr.eu-west-1.amazonaws.com/fn:1" the parts are "1", "dkr", "ecr",
// "eu-west-1", "amazonaws" and "com/fn:1", and the fourth is the answer.
errors::Result<std::string> LambdaRegion(const sdk::BuilderBuildSamTemplateInput& input) {
  if (!input.GetRegion().empty()) return input.GetRegion();
  const std::string& uri = input.GetImageURI();
  // Matches at the start of the URI only. It has to come before the split:
  // "public.ecr.aws/team/fn:1" has just three parts and would be refused, and a tag such as "1.2"
  // would add a fourth part, "2", to be taken for the region.
  if (uri.rfind(kEcrPublicHost, 0) == 0) return std::string("us-east-1");
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = uri.find('.', start);
    // For the last part `dot` is npos and the count is huge; substr cuts it at the end of the
    // string.
    parts.push_back(uri.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // An empty URI yields one empty part, so it is refused here too and index 3 below stays in
  // range.
  if (parts.size() < 4) {
    return errors::Error("unable to figure out region from image uri=" + uri +
                         ", pass region explicitly");
  }
  // Chosen by position alone: "a.b.c.d" gives "d".
  return parts[3];
}

std::unique_ptr<command::Command> NewLambdaCommand(const cmdutil::Services& s) {
  auto c = cmdutil::NewParentCommand(
      "lambda COMMAND", "Parent command to manage application deployment to AWS Lambda");
  c->AddCommand(NewLambdaGenerateConfigCommand(s));
  c->AddCommand(NewLambdaDeployCommand(s));
  c->AddCommand(NewLambdaDeleteCommand(s));
  return c;
}

std::unique_ptr<command::Command> NewLambdaGenerateConfigCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<LambdaGenerateConfigOptions> run) {
  auto o = std::make_shared<LambdaGenerateConfigOptions>(
      LambdaGenerateConfigOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("generate-config [flags]");
  c->short_help = "Generate configuration file for Lambda function";
  c->Flags().String("file", "f", &o->file, "zel.lambda.yaml", "File to save the generated file to");
  c->run = cmdutil::BindRun(o, std::move(run), RunLambdaGenerateConfig);
  return c;
}

std::unique_ptr<command::Command> NewLambdaDeployCommand(const cmdutil::Services& s,
                                                         cmdutil::RunOverride<LambdaOptions> run) {
  return NewLambdaRunCommand(s, "deploy -f FILENAME [flags]",
                             "Deploy application to AWS Lambda with Velkoran", std::move(run),
                             RunLambdaDeploy);
}

std::unique_ptr<command::Command> NewLambdaDeleteCommand(const cmdutil::Services& s,
                                                         cmdutil::RunOverride<LambdaOptions> run) {
  return NewLambdaRunCommand(s, "delete -f FILENAME [flags]",
                             "Delete Velkoran AWS Lambda application", std::move(run),
                             RunLambdaDelete);
}

errors::Status RunLambdaGenerateConfig(LambdaGenerateConfigOptions& o) {
  // Set before the first step that can fail, so that errors of the run come without the usage
  // text.
  o.io.silence_usage = true;
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();
  auto sample = client->V1MediaApi->MediaDownloadTemplates(sdk::Context(), "zel.lambda.yaml")
                    .Body(nlohmann::json::object())
                    .Execute();
  if (!sample.status) return sample.status.error();
  return files::WriteFile(sample.result, o.file, false, o.platform.disk);
}

// Reading, decoding, the region and the file name are settled before a client is made, so a bad
// values file fails without a request. After that the order is fixed: the built template has to be
// in the trigger before the workflow starts.
errors::Status RunLambdaDeploy(LambdaOptions& o) {
  o.io.silence_usage = true;
  files::Disk& disk = o.platform.disk;
  auto text = files::ReadInputFile(o.file, files::Input::kValuesFile, disk);
  if (!text) return text.error();
  sdk::BuilderBuildSamTemplateInput input;
  // This decode is the one that can stop the run; it also tells whether the text parses and the
  // overrides apply.
  if (errors::Status st = ParseAndOverrideYaml(*text, o.file, o.set, input, true); !st) return st;
  auto region = LambdaRegion(input);
  if (!region) return region.error();
  // Decoded now, before anything is sent, so that its name can be checked; a
  // failure leaves the record empty.
  sdk::V1ArgoWorkflowTriggerLambdaDeployInput trigger;
  (void)ParseAndOverrideYaml(*text, o.file, o.set, trigger, true);
  // The template is saved under the application's name: it must stay a
  // plain file in the current folder.
  const std::string template_file = trigger.GetAppName() + ".yaml";
  if (!cli::IsPlainFileName(template_file)) {
    return errors::Error("the appName \"" + trigger.GetAppName() +
                         "\" cannot name a file in the current folder");
  }

  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();
  // The resolved region goes into the build input here and into the trigger below, so both
  // requests name the same one even when it came from the image URI.
  input.SetRegion(*region);
  auto built = client->V1LambdaApi->BuildSamTemplate(sdk::Context()).Body(input).Execute();
  if (!built.status) return built.status.error();
  const sdk::BuilderBuildSamTemplateOutput output =
      built.result.value_or(sdk::BuilderBuildSamTemplateOutput());

  // Set after the decoding above, so it replaces a region read from the file.
  trigger.SetAwsRegion(*region);
  // Without a template in the answer, the trigger keeps what the file gave it.
  if (output.HasYaml()) trigger.SetLambdaTemplate(output.GetYaml());
  // A template that cannot be saved is logged; the deploy goes on.
  (void)files::WriteFile(output.GetYaml(), template_file, false, disk);

  // The trigger is moved into the request and must not be read after this; the file name was taken
  // from it earlier.
  auto started = client->V1ArgoWorkflowApi->ArgoWorkflowTriggerLambdaDeploy(sdk::Context())
                     .Body(std::move(trigger))
                     .Execute();
  if (!started.status) {
    cli::LogError(started.status.error());
    return started.status;
  }
  return FollowWorkflow(o.platform, started.result.value_or(sdk::V1ArgoWorkflowTriggerOutput()));
}

// Needs no template: the file supplies the request and the region, and the workflow does the rest.
// The client is made first here, so a failure to get one is reported before a problem with the
// file.
errors::Status RunLambdaDelete(LambdaOptions& o) {
  o.io.silence_usage = true;
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();
  auto text = files::ReadInputFile(o.file, files::Input::kValuesFile, o.platform.disk);
  if (!text) return text.error();
  sdk::BuilderBuildSamTemplateInput input;
  if (errors::Status st = ParseAndOverrideYaml(*text, o.file, o.set, input, true); !st) return st;
  // This record is what gets sent; `input` above serves to check the file and to work out the
  // region.
  sdk::V1ArgoWorkflowTriggerLambdaDeleteInput request;
  (void)ParseAndOverrideYaml(*text, o.file, o.set, request, true);
  // The region the deploy used, so the delete reaches the same function.
  auto region = LambdaRegion(input);
  if (!region) return region.error();
  // Has to happen before the request is moved into the call below.
  request.SetAwsRegion(*region);

  auto started = client->V1ArgoWorkflowApi->ArgoWorkflowTriggerLambdaDelete(sdk::Context())
                     .Body(std::move(request))
                     .Execute();
  if (!started.status) {
    cli::LogError(started.status.error());
    return started.status;
  }
  return FollowWorkflow(o.platform, started.result.value_or(sdk::V1ArgoWorkflowTriggerOutput()));
}

}  // namespace cmd::app

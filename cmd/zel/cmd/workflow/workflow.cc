/*
 * Lists the platform's workflows, downloads the input file of one, and starts one from a filled
 * input file. Listing and starting go through the generated API client, while the download needs
 * the plain REST client. Starting is a chain: the input file gives the name and inputs for the
 * trigger, the reply gives the name of the started run, and that name completes the address of the
 * log stream that is followed to the end of the command.
 */
#include "cmd/zel/cmd/workflow/workflow.h"

#include <nlohmann/json.hpp>

#include "cmd/zel/cmd/cmdutil/parent.h"
#include "pkg/cli/api_client.h"
#include "pkg/cli/lookups.h"
#include "pkg/cli/tessary_client.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/wsclient/stream.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd::workflow {
namespace {

// Wraps the text in the ANSI codes for green and reset; without the reset, the colour would run on
// into the text that follows.
std::string Green(const std::string& s) { return "\x1b[32m" + s + "\x1b[0m"; }

// The workflow input file: the workflow's name under `metadata` and its
// inputs, `spec` (null when absent).
struct WorkflowConf {
  std::string name;
  nlohmann::json spec;
};

// Checks the shape of each part before using it, so a file of the wrong form gives an error that
// names the path and the offending key. Missing parts are accepted: the name then stays empty and
// `spec` stays null.
errors::Result<WorkflowConf> ReadWorkflowConf(const std::string& path, files::Disk& disk) {
  auto node = files::ReadAndParse(path, "yaml", files::Input::kDefinitionFile, disk);
  if (!node) return node.error();
  WorkflowConf conf;
  // An empty file parses to null and counts as a file with nothing set, not as an error.
  if (node->IsNull()) return conf;
  if (!node->IsMap()) return errors::Error("yaml: the workflow file " + path + " is not a mapping");
  YAML::Node metadata = (*node)["metadata"];
  // A missing key gives an undefined node and a bare `metadata:` gives a null one; both leave the
  // name empty.
  if (metadata.IsDefined() && !metadata.IsNull()) {
    if (!metadata.IsMap())
      return errors::Error("yaml: 'metadata' of " + path + " is not a mapping");
    YAML::Node name = metadata["name"];
    if (name.IsDefined() && !name.IsNull()) {
      // Any scalar passes, so `name: 42` yields the text "42", while a list or a map is refused.
      if (!name.IsScalar())
        return errors::Error("yaml: 'metadata.name' of " + path + " is not text");
      conf.name = name.Scalar();
    }
  }
  YAML::Node spec = (*node)["spec"];
  if (spec.IsDefined() && !spec.IsNull()) {
    if (!spec.IsMap()) return errors::Error("yaml: 'spec' of " + path + " is not a mapping");
    conf.spec = yamlio::ToJson(spec);
  }
  return conf;
}

}  // namespace

std::unique_ptr<command::Command> NewWorkflowCommand(const cmdutil::Services& s) {
  auto c = cmdutil::NewParentCommand("workflow", "Manage your workflows from this command",
                                     cmdutil::kRemovedSoon);
  c->hidden = true;
  c->AddCommand(NewWorkflowCreateCommand(s));
  c->AddCommand(NewWorkflowListCommand(s));
  return c;
}

std::unique_ptr<command::Command> NewWorkflowListCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<WorkflowListOptions> run) {
  auto o = std::make_shared<WorkflowListOptions>(WorkflowListOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("list [--name workflow-name]");
  c->short_help = "Shows all the workflows supported";
  c->long_help =
      "Shows all the workflows supported with a small description for each workflow.\n"
      "For a detailed description for the workflow pass the workflow-name as value to 'name' "
      "flag.\n"
      "This will also create a file in the current directory under the workflows/ folder.\n"
      "This file needs to be populated and passed as input for the workflow";
  c->example =
      "\nList all the workflows supported with a small description\n> zel workflow list\n\n"
      "List the details of workflow grafana\n> zel workflow list --name grafana\n"
      "Saves the file in workflows/grafana.yaml\nEdit the file.\n> vim workflows/grafana.yaml\n"
      "After you have populated the values run\n"
      "> zel workflow create -f workflows/grafana.yaml --name grafana\n";
  // The flag's target lives in the shared options, which `BindRun` also receives; an empty name is
  // what selects the plain listing.
  c->Flags().String(
      "name", "", &o->name, "",
      "the workflow name, if passed will show details about only the said workflow in more "
      "detailed way");
  c->run = cmdutil::BindRun(o, std::move(run), RunWorkflowList);
  return c;
}

std::unique_ptr<command::Command> NewWorkflowCreateCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<WorkflowCreateOptions> run) {
  auto o = std::make_shared<WorkflowCreateOptions>(WorkflowCreateOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("create -f file");
  c->short_help = "Create a workflow for name";
  c->example =
      "\nExample:\ncreate -f wf.yaml\nCreates the workflow for grafana with the inputs taken from "
      "the wf.yaml file.\nIn wf.yaml 'metadata.name=grafana' which tells velkoran to run the "
      "grafana workflow\n\t\t";
  c->Flags().String("filename", "f", &o->filename, "", "the name of the file");
  c->MarkFlagFilename("filename", {"yaml", "yml"});
  c->run = cmdutil::BindRun(o, std::move(run), RunWorkflowCreate);
  return c;
}

// One loop serves both modes. Without a name it logs each workflow in turn; with one it skips
// ahead to the first match, logs its details and returns the outcome of the download.
errors::Status RunWorkflowList(WorkflowListOptions& o) {
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();
  auto listed = client->V1ArgoWorkflowApi->ArgoWorkflowList(sdk::Context()).Execute();
  if (!listed.status) {
    cli::LogError(listed.status.error());
    return listed.status;
  }
  if (o.name.empty()) logger::Log().Info("Name --- Description");
  // A reply without a result becomes an empty catalogue: the plain listing then shows its heading
  // alone, and a requested name is reported as not existing. Keeping the catalogue in a local
  // variable keeps the references used in the loop valid.
  const auto catalogue = listed.result.value_or(sdk::V1ArgoWorkflowsDescriptions());
  for (const auto& wf : catalogue.GetWorkflows()) {
    const std::string& name = wf.GetName();
    if (o.name.empty()) logger::Log().Info("{} --- {}", Green(name), wf.GetShort());
    if (name != o.name) continue;
    logger::Log().Info("> Name\n{}\n> Description\n{}\n", Green(name),
                       wf.HasLong() ? wf.GetLong() : wf.GetShort());
    // The second client is obtained only after a match, so a plain listing never needs it.
    auto rest = cli::GetTessaryClient(o.platform);
    if (!rest) return rest.error();
    // The name comes from the platform: it must stay a plain file in
    // workflows/.
    const std::string file = name + ".yaml";
    if (!cli::IsPlainFileName(file)) {
      return errors::Error("the workflow name \"" + name + "\" cannot name a file");
    }
    logger::Log().Info("Downloading {} keeping file at workflows/{}.yaml", name, name);
    auto answer = (*rest)->Download("workflows/" + file);
    return cli::LogResponseErrorOrRequestCreationError(answer.response, answer.status);
  }
  // A match returns from inside the loop, so a name that is still set here was not found.
  if (!o.name.empty()) {
    return errors::Error(
        "Workflow name does not exist. Run the command without passing the --name flag to list "
        "out the worklows");
  }
  return errors::Ok();
}

// The file is read before any client is made, so a malformed one is reported without contacting
// the platform. Once the trigger has succeeded, a later error concerns the reply or the log stream
// and does not mean that nothing was started.
errors::Status RunWorkflowCreate(WorkflowCreateOptions& o) {
  auto conf = ReadWorkflowConf(o.filename, o.platform.disk);
  if (!conf) return conf.error();
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();
  auto started = client->V1ArgoWorkflowApi->ArgoWorkflowTrigger(sdk::Context(), conf->name)
                     .Body(conf->spec)
                     .Execute();
  if (!started.status) {
    cli::LogError(started.status.error());
    return started.status;
  }
  // With exceptions turned off, text that is not JSON parses to a discarded value, which is not an
  // object either, so the one test below covers both cases.
  nlohmann::json reply = nlohmann::json::parse(started.result, nullptr, false);
  if (!reply.is_object()) {
    return errors::Error("the platform's answer to the workflow trigger is not a JSON object");
  }
  auto metadata = reply.find("metadata");
  // The order matters: each test makes the next one valid, ending with a name that can be read as
  // text. A reply of {"metadata":{"name":"grafana-x1"}} passes and leads to the stream
  // "/ws/argo-workflows/logs/grafana-x1"; a numeric name is refused.
  if (metadata == reply.end() || !metadata->is_object() || !metadata->contains("name") ||
      !(*metadata)["name"].is_string()) {
    return errors::Error("the platform's answer names no started workflow to follow");
  }
  logger::Log().Info("Created");
  const cli::ClientState& state = o.platform.state;
  return wsclient::LogWorkflow(state.CLISettings->TessaryWsURL + "/ws/argo-workflows/logs/" +
                                   (*metadata)["name"].get<std::string>(),
                               state.SavedAccessToken);
}

}  // namespace cmd::workflow

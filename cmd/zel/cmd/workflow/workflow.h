// The hidden, deprecated `workflow` family: the platform's ready-made
// workflows, listed, their input files downloaded, and started from a filled
// input file with their log followed live.
#pragma once

#include <memory>
#include <string>

#include "cmd/zel/cmd/cmdutil/services.h"
#include "pkg/command/command.h"

namespace cmd::workflow {

struct WorkflowListOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string name{};  // --name
};

struct WorkflowCreateOptions {
  cli::Platform platform;
  cmdutil::IO io{};
  std::string filename{};  // --filename / -f
};

/// `workflow` with `create` and `list`.
std::unique_ptr<command::Command> NewWorkflowCommand(const cmdutil::Services& s);
std::unique_ptr<command::Command> NewWorkflowListCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<WorkflowListOptions> run = {});
std::unique_ptr<command::Command> NewWorkflowCreateCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<WorkflowCreateOptions> run = {});

/// Without `name`: logs the catalogue, one workflow a line. With it: logs
/// that workflow's details and downloads its input file to
/// "workflows/<name>.yaml".
errors::Status RunWorkflowList(WorkflowListOptions& o);

/// Starts the workflow named by the file's `metadata.name` with its `spec`
/// as inputs, then follows the started workflow's log.
errors::Status RunWorkflowCreate(WorkflowCreateOptions& o);

}  // namespace cmd::workflow

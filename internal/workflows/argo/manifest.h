// Workflow manifests: a workflow type and a map of parameters become the
// complete workflow (or cron workflow) document the engine is given.
//
// Documents are held as JSON (`nlohmann::json`), members under the engine's
// own names ("metadata", "spec", "templates", "dag", "tasks" ...). Everything
// here is pure apart from reading template files (through a `files::Disk`)
// and the info lines of the template loading (the process-wide server
// logger); the engine client (client.h) runs these steps around the calls to
// the workflow cluster.
//
//   std::string file = *TemplateFileOf("EksEssentials");   // "kube/eks_essentials.yaml"
//   nlohmann::json wf;
//   auto st = MustUnmarshal("@" + WorkflowsDir() + "/" + file, RecordKind::kWorkflow, &wf);
//   auto built = BuildWorkflow(std::move(wf), options);    // labels, parameters, exit handler...
//
// Template files are decoded strictly: a member the record does not accept
// (the one table `AcceptedKeys()`) or a key given twice is an error, and a
// number or boolean where the record holds a text becomes that text (`name:
// 123` is "123", a label `True` is "true"), as the engine's YAML reader
// converts them. JSON documents (first byte "{") are read leniently: unknown
// members are dropped, and a text member must be a text. Member names match
// as the engine's decoder matches them: the exact name first, else one that
// differs only in case ("Metadata" is "metadata").
// Library references ("library/<file>") name files below the workflows
// folder and may not leave it (no "..", no absolute path, no symbolic link
// pointing out).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/files/disk.h"

namespace internal::workflows::argo {

using Json = nlohmann::json;

/// A workflow type ("EksEssentials", ...), compared case-sensitively.
using WorkflowType = std::string;

/// The parameters of a submission: name to any JSON value.
using WorkflowData = std::map<std::string, Json>;

/// The template file of each workflow type (11 entries), relative to the
/// workflows folder.
const std::map<WorkflowType, std::string>& WorkflowTypeFiles();
/// The file of `type`, or nothing for a type without one.
std::optional<std::string> TemplateFileOf(const WorkflowType& type);

struct WorkflowOptions {
  std::string TessaryWfId;  ///< the run's id
  WorkflowType Type;
};

struct SubmitWorkflowOptions {
  WorkflowOptions Workflow;
  WorkflowData Data;                ///< the workflow's parameters
  std::string OrganizationContext;  ///< the organisation's namespace
};

/// The record a document is read into.
enum class RecordKind { kWorkflow, kCronWorkflow, kTemplate };

/// Accepted members per record: record name to its keys; a key's value
/// names the record it holds ("[]Template" a list of them), or is "text" for
/// a text, "{}text" for a map of texts (labels, annotations) or "" for a
/// value taken as it comes (Kubernetes records, expressions, free maps).
const std::map<std::string, std::map<std::string, std::string>>& AcceptedKeys();

/// Reads `document` into `*target`: "@<path>" reads the file at the cleaned
/// path (through `disk`) and reads its content in turn; a document starting
/// with "{" is JSON (unknown members dropped); anything else is YAML, decoded
/// strictly. An empty document is an error.
errors::Status MustUnmarshal(std::string_view document, RecordKind kind, Json* target,
                             files::Disk& disk = files::RealDiskInstance());

/// One engine parameter {"name", "value"} per entry: the name with every
/// "." replaced by "-", the value as text (texts unchanged, integers in
/// decimal, booleans true/false, other numbers in their shortest form,
/// lists and maps as compact JSON). Ordered by name.
std::vector<Json> ConvertMapToParametersSlice(const WorkflowData& data);
/// The parameter name of a data key: every "." replaced by "-".
std::string ParameterName(std::string key);

/// `templates` with every library template they refer to (depth first,
/// each once, before the first template that needs it); tasks then refer to
/// library templates by their own names. `dir` is the workflows folder.
errors::Result<std::vector<Json>> LoadAllWorkflowTemplates(
    std::vector<Json> templates, const std::string& dir,
    files::Disk& disk = files::RealDiskInstance());

/// The eight cloud-credential variables appended to the container's
/// environment of a template whose labels hold
/// "<label domain>/inject-cloud-provider-vars" with a true value ("1", "t",
/// "T", "true", "TRUE", "True"); any other template unchanged. A marked
/// template without a container gets one holding only the variables.
Json InjectInTemplate(Json tmpl);
/// `InjectInTemplate` on every template of the cron workflow's workflow spec.
void InjectVariablesCronWorkflow(Json& cron);

/// The workflow of a type's file made ready to submit: the organisation
/// label, the parameters, the service account, the library templates, the
/// exit handler for the run and the credential injection.
errors::Result<Json> BuildWorkflow(Json workflow, const SubmitWorkflowOptions& options,
                                   const std::string& dir,
                                   files::Disk& disk = files::RealDiskInstance());
/// The same for a cron workflow (applied to its workflow spec); "cron-schedule"
/// must be a text parameter and becomes the schedule ("IVE_002" otherwise).
errors::Result<Json> BuildCronWorkflow(Json cron, const SubmitWorkflowOptions& options,
                                       const std::string& dir,
                                       files::Disk& disk = files::RealDiskInstance());

}  // namespace internal::workflows::argo

/*
 * Builds the template that reports how a run ended: a JSON container record whose single argument
 * is a bash script. WorkflowExitHandler reads the configuration and workflow settings when it is
 * called and hands the API address and run id to ExitHandlerScript, so both must be set before a
 * manifest is assembled. The result is plain data; nothing is run or sent here.
 */
#include "internal/workflows/argo/exit_handler.h"

#include "internal/workflows/argo/wiring.h"
#include "pkg/config/envconf.h"
#include "pkg/strutil/quote.h"

namespace internal::workflows::argo {

std::string ExitHandlerScript(const std::string& base_url, const std::string& run_id) {
  std::string url = base_url + "/api/v1/workflow/" + run_id + "/callback";
  std::string s;
  s += "echo -e \" Workflow Run ExitHandler : \\n\\n\\n\"\n";
  // The assignment takes the exit status of the command inside it, so a failing zel enters the
  // branch.
  s += "if ! ZEL_ACCESS_TOKEN=\"$(zel auth token)\"; then\n";
  s += "  echo \"could not obtain an access token\" >&2\n";
  s += "  exit 1\n";
  s += "fi\n";
  // printf is a shell built-in: the token goes to curl's standard input
  // without appearing in any program's arguments.
  s += "if ! printf 'Authorization: %s\\n' \"$ZEL_ACCESS_TOKEN\" | curl --fail-with-body --silent"
       " -X POST " +
       strutil::ShellSingleQuote(url) +
       " -H 'Content-Type: application/json'"
       " -H 'X-Tessary-Workflow-Name: {{workflow.name}}'"
       " -H 'X-Tessary-Workflow-Namespace: {{workflow.namespace}}'"
       " -H 'X-Tessary-Workflow-UID: {{workflow.uid}}'"
       " -H 'X-Tessary-Workflow-Status: {{workflow.status}}'"
       " -H 'X-Tessary-Event-Name: WORKFLOW_EXIT'"
       " -H @- > /dev/null 2>&1; then\n";
  // Both of curl's outputs are discarded above, so this line is the sole trace of a refused
  // callback.
  s += "  echo \"workflow callback failed\" >&2\n";
  s += "  exit 1\n";
  s += "fi\n";
  s += "echo -e \"\\n\\n\\n Workflow callback completed with silent mode\"\n";
  return s;
}

nlohmann::json WorkflowExitHandler(const std::string& run_id) {
  const auto& env = config::GetEnvConf();
  nlohmann::json secret_refs = nlohmann::json::array();
  // Order matters: when both secrets hold the same key, Kubernetes takes the value from the later
  // source.
  for (const auto& name : {env.ArgoWorkflows.OrgSecret, env.ArgoWorkflows.WorkflowSecret}) {
    secret_refs.push_back({{"secretRef", {{"name", name}, {"optional", true}}}});
  }
  return {
      {"name", kExitHandlerName},
      {"container",
       {{"image", GetWorkflowSettings().WorkflowImage},
        {"imagePullPolicy", "IfNotPresent"},
        {"env",
         {{{"name", "ZEL_FRONTEGG_SERVER"},
           {"value", WithoutHttpsScheme(env.Velkoran.FronteggHostUrl)}}}},
        {"envFrom", secret_refs},
        {"command", {"bash", "-c"}},
        {"args", {ExitHandlerScript(env.Tessary.HostUrl, run_id)}}}},
  };
}

}  // namespace internal::workflows::argo

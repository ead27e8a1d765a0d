// The exit handler: the template every submitted workflow runs once when it
// ends, whatever the outcome, to tell the platform's API that the run ended
// and how.
//
// Its container (the workflow image) takes the organisation's API key from
// the organisation secret, gets an access token with `zel auth token` and
// posts the workflow's name, namespace, UID and status as headers to
// "<TESSARY_HOST_URL>/api/v1/workflow/<run id>/callback". The token reaches
// curl on its standard input, so it stands in no argument list. The step
// fails when no token can be had or the callback is refused (non-2xx) or
// unreachable, so that a run whose status could not be reported shows up as
// a failed exit step instead of staying "Running" unnoticed.
//
//   Json handler = WorkflowExitHandler("a123");   // name "default-exit-handler"
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace internal::workflows::argo {

inline constexpr char kExitHandlerName[] = "default-exit-handler";

/// The script of the exit handler for the API at `base_url` and run `run_id`
/// (both fixed into it, quoted for the shell). Engine expressions
/// ("{{workflow.name}}" ...) are left for the engine to fill.
std::string ExitHandlerScript(const std::string& base_url, const std::string& run_id);

/// The exit-handler template for run `run_id`, from the current settings
/// (workflow image, identity-provider host, secret names, API base URL).
nlohmann::json WorkflowExitHandler(const std::string& run_id);

}  // namespace internal::workflows::argo

// The input parameters of a submitted workflow.
//
// A `WorkflowInputBuilder` is the parameter map itself (name to any JSON
// value); its Fill operations add entries, replacing entries of the same
// name, and return the builder so that they chain:
//
//   WorkflowInputBuilder in(input, InputSettingsFromEnv(conf, argo::GetWorkflowSettings()));
//   in.FillDefaultsAndConfigs().FillContextDetails(ctx);
//   if (auto st = in.FillCloudProviderDetails(ctx, env); !st) return st.error();
//   submit(in.Params());
//
// The standard parameters and their sources:
//   FillDefaultsAndConfigs  "org-secret", "workflow-secret", "zel_frontegg_server"
//                           and "zel_tessary_server" (the hosts without a
//                           leading "https://"), "tessary_host_url",
//                           "default_callback_data" ("{}"),
//                           "tessary_workflow_image", "cost_etl_image"
//   FillOrgParams           "organization_name", "organization_id",
//                           "organization_internal_context" (the id without "-")
//   FillUserParams          "user_id" (a number), "authorization" (the request's
//                           header as received; "" without one)
//   FillCloudProviderDetails "cloud_provider", "env_region", the nine AWS and
//                           GCP credential parameters (all present, the other
//                           provider's empty) and, for AWS, "aws_account_id"
// The workflow service adds "arg_workflow_id", "environment_name",
// "environment_id" and "cron-schedule". Every one of them is a
// `ServerParameter`, the only kind of name `Set` takes; a caller's input
// naming any of them is refused before the builder sees it
// (`CheckCallerInput`).
// A builder belongs to one request.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/workflows/argo/wiring.h"
#include "internal/workflows/inputs/services.h"
#include "pkg/config/envconf.h"
#include "pkg/errors/error.h"
#include "pkg/models/rows.h"

namespace internal::workflows::inputs {

/// The settings the standard parameters come from.
struct InputSettings {
  std::string OrgSecret;        ///< the organisation secret in the workflow cluster
  std::string WorkflowSecret;   ///< the further secret workflow containers read
  std::string FronteggHostUrl;  ///< the identity provider's base URL
  std::string HostUrl;          ///< the platform API's base URL
  std::string WorkflowImage;    ///< image of the platform's workflow steps
  std::string CostETLImage;     ///< image of the cost ETL
};

/// The settings from `conf` (secrets and hosts) and the wiring's workflow
/// settings (the two images).
InputSettings InputSettingsFromEnv(const config::EnvConf& conf,
                                   const argo::WorkflowSettings& workflow);

/// Every parameter the server sets: the standard parameters above and those
/// of the workflow service. The builder sets parameters only by this type, so
/// the list of server names below is the list of what the server sets.
enum class ServerParameter {
  kOrgSecret,
  kWorkflowSecret,
  kFronteggServer,
  kTessaryServer,
  kTessaryHostUrl,
  kDefaultCallbackData,
  kWorkflowImage,
  kCostETLImage,
  kOrganizationName,
  kOrganizationID,
  kOrganizationInternalContext,
  kUserID,
  kAuthorization,
  kCloudProvider,
  kEnvRegion,
  kAWSAccountID,
  kAWSRegion,
  kAWSAccessKeyID,
  kAWSSecretAccessKey,
  kAWSSessionToken,
  kGCPOrganizationID,
  kGCPProjectID,
  kCloudSDKAuthAccessToken,
  kGoogleOAuthAccessToken,
  kGCPRegion,
  // The workflow service's.
  kArgWorkflowID,
  kEnvironmentName,
  kEnvironmentID,
  kCronSchedule,
  kCount  ///< not a parameter: the number of them
};

/// The parameter's name ("org-secret", "arg_workflow_id", ...).
std::string_view ServerParameterName(ServerParameter p);

/// The names of every `ServerParameter`, in their order.
const std::vector<std::string>& ServerParameterNames();

/// Checks a caller's input before it becomes parameters: a key naming a
/// server parameter as written or as the engine will name it ("." read as
/// "-"), and a text value holding a control character other than tab, line
/// feed and carriage return (C0, DEL and C1; multi-line texts such as
/// kubeconfigs are inputs), also inside an object or list value, are refused
/// with IVE_002 naming the key.
errors::Status CheckCallerInput(const nlohmann::json& input);

/// The organisation's namespace in the workflow cluster: its id without "-".
std::string OrgNamespace(const std::string& organization_id);

class WorkflowInputBuilder {
 public:
  /// A builder holding the entries of `input` (an object, or null for none).
  explicit WorkflowInputBuilder(const nlohmann::json& input, InputSettings settings);

  /// Adds the standard defaults.
  WorkflowInputBuilder& FillDefaultsAndConfigs();
  /// Adds the organisation's parameters.
  WorkflowInputBuilder& FillOrgParams(const models::Organization& org);
  /// Adds the caller's user id and authorization header.
  WorkflowInputBuilder& FillUserParams(core::ITessaryContext& ctx);
  /// `FillOrgParams` with the context's organisation (skipped when it
  /// cannot be read), then `FillUserParams`.
  WorkflowInputBuilder& FillContextDetails(core::ITessaryContext& ctx);
  /// Adds the cloud parameters for `env` from its provider's cloud service.
  /// A failure of that service comes back as it came, and then nothing was
  /// added; a provider other than "aws" and "gcp" is refused.
  errors::Status FillCloudProviderDetails(core::ITessaryContext& ctx, const EnvironmentRecord& env);

  /// Sets one server parameter.
  WorkflowInputBuilder& Set(ServerParameter name, nlohmann::json value);
  const nlohmann::json& Params() const { return params_; }
  nlohmann::json& Params() { return params_; }

 private:
  nlohmann::json params_ = nlohmann::json::object();
  InputSettings settings_;
};

}  // namespace internal::workflows::inputs

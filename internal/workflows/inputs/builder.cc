/*
 * Checks a caller's input and turns it, together with server settings, the request context and
 * cloud credentials, into the JSON object of workflow parameters. The enum of server parameters
 * drives both halves: its name table supplies the keys that Set writes and the list that
 * CheckCallerInput refuses. The constructor does no checking itself, so CheckCallerInput has to
 * run on the input first. Among the Fill operations the last write to a name wins, and only the
 * cloud step can fail.
 */
#include "internal/workflows/inputs/builder.h"

#include <algorithm>

#include "internal/workflows/argo/manifest.h"
#include "pkg/strutil/terminal_text.h"
#include "repkg/ierror/ierror.h"

namespace internal::workflows::inputs {

InputSettings InputSettingsFromEnv(const config::EnvConf& conf,
                                   const argo::WorkflowSettings& workflow) {
  // The values are matched to the fields of InputSettings by position. All six are strings, so a
  // different order would still compile and silently swap, say, a secret's name and a host.
  return {conf.ArgoWorkflows.OrgSecret,  conf.ArgoWorkflows.WorkflowSecret,
          conf.Velkoran.FronteggHostUrl, conf.Tessary.HostUrl,
          workflow.WorkflowImage,        workflow.CostETLImage};
}

std::string_view ServerParameterName(ServerParameter p) {
  using P = ServerParameter;
  // No default: a parameter without its name here is a compiler warning.
  switch (p) {
    case P::kOrgSecret:
      return "org-secret";
    case P::kWorkflowSecret:
      return "workflow-secret";
    case P::kFronteggServer:
      return "zel_frontegg_server";
    case P::kTessaryServer:
      return "zel_tessary_server";
    case P::kTessaryHostUrl:
      return "tessary_host_url";
    case P::kDefaultCallbackData:
      return "default_callback_data";
    case P::kWorkflowImage:
      return "tessary_workflow_image";
    case P::kCostETLImage:
      return "cost_etl_image";
    case P::kOrganizationName:
      return "organization_name";
    case P::kOrganizationID:
      return "organization_id";
    case P::kOrganizationInternalContext:
      return "organization_internal_context";
    case P::kUserID:
      return "user_id";
    case P::kAuthorization:
      return "authorization";
    case P::kCloudProvider:
      return "cloud_provider";
    case P::kEnvRegion:
      return "env_region";
    case P::kAWSAccountID:
      return "aws_account_id";
    case P::kAWSRegion:
      return "aws_region";
    case P::kAWSAccessKeyID:
      return "aws_access_key_id";
    case P::kAWSSecretAccessKey:
      return "aws_secret_access_key";
    case P::kAWSSessionToken:
      return "aws_session_token";
    case P::kGCPOrganizationID:
      return "gcp_organization_id";
    case P::kGCPProjectID:
      return "gcp_project_id";
    case P::kCloudSDKAuthAccessToken:
      return "cloudsdk_auth_access_token";
    case P::kGoogleOAuthAccessToken:
      return "google_oauth_access_token";
    case P::kGCPRegion:
      return "gcp_region";
    case P::kArgWorkflowID:
      return "arg_workflow_id";
    case P::kEnvironmentName:
      return "environment_name";
    case P::kEnvironmentID:
      return "environment_id";
    case P::kCronSchedule:
      return "cron-schedule";
    case P::kCount:
      break;
  }
  // Reached for kCount and for a number that matches no enumerator; neither has a name, so the
  // result is an empty view.
  return {};
}

// Built once, on the first call, by casting 0 up to kCount - 1 back to the enum. This needs the
// enumerators to keep their consecutive default values with kCount last: a parameter placed after
// kCount would be missing here, and so callers could supply it.
const std::vector<std::string>& ServerParameterNames() {
  static const auto* names = [] {
    auto* all = new std::vector<std::string>;
    for (int i = 0; i < static_cast<int>(ServerParameter::kCount); ++i) {
      all->emplace_back(ServerParameterName(static_cast<ServerParameter>(i)));
    }
    return all;
  }();
  return *names;
}

namespace {

// Whether a text in `value`, at any depth, holds a control character other
// than tab, line feed and carriage return (C0, DEL, or C1, which terminals
// read as ESC sequences): an object or a list becomes its JSON text, where a
// C1 character stays as it is.
bool HoldsControlCharacter(const nlohmann::json& value) {
  constexpr std::string_view kAllowed = "\t\n\r";
  if (value.is_string()) {
    return strutil::HasControlCharacter(value.get_ref<const std::string&>(), kAllowed);
  }
  if (value.is_object()) {
    // Keys are checked like values, because they too end up in the JSON text the object becomes.
    for (const auto& [key, inner] : value.items()) {
      if (strutil::HasControlCharacter(key, kAllowed) || HoldsControlCharacter(inner)) return true;
    }
  }
  if (value.is_array()) {
    for (const auto& inner : value) {
      if (HoldsControlCharacter(inner)) return true;
    }
  }
  // Numbers, booleans and null hold no text and pass, as do containers in which nothing was found.
  return false;
}

}  // namespace

errors::Status CheckCallerInput(const nlohmann::json& input) {
  // Input that is no object passes because the builder's constructor takes no entries from it
  // either.
  if (!input.is_object()) return errors::Ok();
  const auto& server = ServerParameterNames();
  auto is_server = [&](const std::string& name) {
    return std::find(server.begin(), server.end(), name) != server.end();
  };
  auto refuse = [](const std::string& key, const std::string& why) {
    return repkg::ierror::WrapWithCode(errors::Error("the input parameter \"" + key + "\" " + why),
                                       repkg::ierror::IVE_002);
  };
  for (const auto& [key, value] : input.items()) {
    // The key is compared in both spellings. "org.secret" becomes "org-secret" and is refused,
    // while "environment.id" becomes "environment-id", which differs from "environment_id" and
    // passes. The comparison is exact, capitals included.
    if (is_server(key) || is_server(argo::ParameterName(key))) {
      return refuse(key, "is set by the server");
    }
    if (HoldsControlCharacter(value)) return refuse(key, "holds a control character");
  }
  return errors::Ok();
}

std::string OrgNamespace(const std::string& organization_id) {
  std::string ns;
  for (char c : organization_id)
    if (c != '-') ns += c;
  return ns;
}

WorkflowInputBuilder::WorkflowInputBuilder(const nlohmann::json& input, InputSettings settings)
    : settings_(std::move(settings)) {
  // Anything but an object, null included, leaves params_ as the empty object it is initialised
  // with, so Set can index it by name.
  if (input.is_object()) params_ = input;
}

// Indexing inserts a missing name and overwrites a present one, so calling a Fill operation again
// replaces its earlier values.
WorkflowInputBuilder& WorkflowInputBuilder::Set(ServerParameter p, nlohmann::json value) {
  params_[std::string(ServerParameterName(p))] = std::move(value);
  return *this;
}

WorkflowInputBuilder& WorkflowInputBuilder::FillDefaultsAndConfigs() {
  using P = ServerParameter;
  return Set(P::kOrgSecret, settings_.OrgSecret)
      .Set(P::kWorkflowSecret, settings_.WorkflowSecret)
      .Set(P::kFronteggServer, argo::WithoutHttpsScheme(settings_.FronteggHostUrl))
      .Set(P::kTessaryServer, argo::WithoutHttpsScheme(settings_.HostUrl))
      .Set(P::kTessaryHostUrl, settings_.HostUrl)
      .Set(P::kDefaultCallbackData, "{}")
      .Set(P::kWorkflowImage, settings_.WorkflowImage)
      .Set(P::kCostETLImage, settings_.CostETLImage);
}

WorkflowInputBuilder& WorkflowInputBuilder::FillOrgParams(const models::Organization& org) {
  using P = ServerParameter;
  return Set(P::kOrganizationName, org.Name)
      .Set(P::kOrganizationID, org.OrganizationID)
      .Set(P::kOrganizationInternalContext, OrgNamespace(org.OrganizationID));
}

WorkflowInputBuilder& WorkflowInputBuilder::FillUserParams(core::ITessaryContext& ctx) {
  // Stays empty when the context wraps no framework context, so the parameter is present either
  // way.
  std::string authorization;
  if (auto fw = core::RetrieveWrappedFrameworkContext(ctx))
    authorization = fw->request().Header("Authorization");
  return Set(ServerParameter::kUserID, ctx.GetUserId())
      .Set(ServerParameter::kAuthorization, authorization);
}

WorkflowInputBuilder& WorkflowInputBuilder::FillContextDetails(core::ITessaryContext& ctx) {
  // Without an organisation the three organisation names are not set at all, rather than set to
  // empty texts.
  if (auto org = ctx.GetOrg()) FillOrgParams(*org);
  return FillUserParams(ctx);
}

// Everything that can fail comes before the first Set. Keep that order when adding a step: callers
// rely on the parameters being unchanged after an error.
errors::Status WorkflowInputBuilder::FillCloudProviderDetails(core::ITessaryContext& ctx,
                                                              const EnvironmentRecord& env) {
  const std::string& provider = env.CloudProvider;
  // The comparison is exact, so "AWS" is refused. The code is the one CheckCallerInput uses,
  // whereas a supported provider without a registered service gets ISE_001 below.
  if (provider != "aws" && provider != "gcp") {
    return repkg::ierror::WrapWithCode(
        errors::Error("unsupported cloud provider \"" + provider + "\""), repkg::ierror::IVE_002);
  }
  auto service = CloudService(provider);
  if (!service) {
    return repkg::ierror::WrapWithCode(errors::Error(provider + " cloud service not set"),
                                       repkg::ierror::ISE_001);
  }
  auto integration = service->GetIntegration(ctx, env.IntegrationID);
  if (!integration) return integration.error();
  auto creds = service->GetCredentials(ctx, env.IntegrationID, env);
  if (!creds) return creds.error();

  using P = ServerParameter;
  Set(P::kCloudProvider, provider).Set(P::kEnvRegion, env.Region);
  // Blanks both providers' credentials first, so the branch below fills in only its own and the
  // other side stays present but empty. kAWSAccountID is left out on purpose of the blanking and
  // set for AWS alone: "aws" yields twelve parameters, "gcp" eleven.
  for (P name : {P::kAWSRegion, P::kAWSAccessKeyID, P::kAWSSecretAccessKey, P::kAWSSessionToken,
                 P::kGCPOrganizationID, P::kGCPProjectID, P::kCloudSDKAuthAccessToken,
                 P::kGoogleOAuthAccessToken, P::kGCPRegion}) {
    Set(name, "");
  }
  if (provider == "aws") {
    Set(P::kAWSAccountID, integration->AccountID)
        .Set(P::kAWSRegion, env.Region)
        .Set(P::kAWSAccessKeyID, creds->AccessKeyID)
        .Set(P::kAWSSecretAccessKey, creds->SecretAccessKey)
        .Set(P::kAWSSessionToken, creds->SessionToken);
  } else {
    // For GCP the shared record fields carry other meanings: AccountID is the project id, and
    // SecretAccessKey is the access token, passed under both token names.
    Set(P::kGCPOrganizationID, integration->GCPOrganizationID)
        .Set(P::kGCPProjectID, integration->AccountID)
        .Set(P::kCloudSDKAuthAccessToken, creds->SecretAccessKey)
        .Set(P::kGoogleOAuthAccessToken, creds->SecretAccessKey)
        .Set(P::kGCPRegion, env.Region);
  }
  return errors::Ok();
}

}  // namespace internal::workflows::inputs

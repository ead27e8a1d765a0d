#include "internal/workflows/inputs/builder.h"

#include <algorithm>

#include "internal/workflows/argo/manifest.h"
#include "repkg/ierror/ierror.h"

namespace internal::workflows::inputs {

InputSettings InputSettingsFromEnv(const config::EnvConf& conf,
                                   const argo::WorkflowSettings& workflow) {
  return {conf.ArgoWorkflows.OrgSecret,  conf.ArgoWorkflows.WorkflowSecret,
          conf.Velkoran.FronteggHostUrl, conf.Tessary.HostUrl,
          workflow.WorkflowImage,        workflow.CostETLImage};
}

const std::vector<std::string>& ServerParameterNames() {
  static const auto* names = new std::vector<std::string>{"org-secret",
                                                          "workflow-secret",
                                                          "zel_frontegg_server",
                                                          "zel_tessary_server",
                                                          "tessary_host_url",
                                                          "default_callback_data",
                                                          "tessary_workflow_image",
                                                          "cost_etl_image",
                                                          "organization_name",
                                                          "organization_id",
                                                          "organization_internal_context",
                                                          "user_id",
                                                          "authorization",
                                                          "arg_workflow_id",
                                                          "cloud_provider",
                                                          "env_region",
                                                          "aws_region",
                                                          "aws_access_key_id",
                                                          "aws_secret_access_key",
                                                          "aws_session_token",
                                                          "gcp_organization_id",
                                                          "gcp_project_id",
                                                          "cloudsdk_auth_access_token",
                                                          "google_oauth_access_token",
                                                          "gcp_region",
                                                          "aws_account_id",
                                                          "environment_name",
                                                          "environment_id",
                                                          "cron-schedule"};
  return *names;
}

errors::Status CheckCallerInput(const nlohmann::json& input) {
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
    if (is_server(key) || is_server(argo::ParameterName(key))) {
      return refuse(key, "is set by the server");
    }
    if (!value.is_string()) continue;
    for (unsigned char c : value.get_ref<const std::string&>()) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
        return refuse(key, "holds a control character");
      }
    }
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
  if (input.is_object()) params_ = input;
}

WorkflowInputBuilder& WorkflowInputBuilder::Set(const std::string& name, nlohmann::json value) {
  params_[name] = std::move(value);
  return *this;
}

WorkflowInputBuilder& WorkflowInputBuilder::FillDefaultsAndConfigs() {
  return Set("org-secret", settings_.OrgSecret)
      .Set("workflow-secret", settings_.WorkflowSecret)
      .Set("zel_frontegg_server", argo::WithoutHttpsScheme(settings_.FronteggHostUrl))
      .Set("zel_tessary_server", argo::WithoutHttpsScheme(settings_.HostUrl))
      .Set("tessary_host_url", settings_.HostUrl)
      .Set("default_callback_data", "{}")
      .Set("tessary_workflow_image", settings_.WorkflowImage)
      .Set("cost_etl_image", settings_.CostETLImage);
}

WorkflowInputBuilder& WorkflowInputBuilder::FillOrgParams(const models::Organization& org) {
  return Set("organization_name", org.Name)
      .Set("organization_id", org.OrganizationID)
      .Set("organization_internal_context", OrgNamespace(org.OrganizationID));
}

WorkflowInputBuilder& WorkflowInputBuilder::FillUserParams(core::ITessaryContext& ctx) {
  std::string authorization;
  if (auto fw = core::RetrieveWrappedFrameworkContext(ctx))
    authorization = fw->request().Header("Authorization");
  return Set("user_id", ctx.GetUserId()).Set("authorization", authorization);
}

WorkflowInputBuilder& WorkflowInputBuilder::FillContextDetails(core::ITessaryContext& ctx) {
  if (auto org = ctx.GetOrg()) FillOrgParams(*org);
  return FillUserParams(ctx);
}

errors::Status WorkflowInputBuilder::FillCloudProviderDetails(core::ITessaryContext& ctx,
                                                              const EnvironmentRecord& env) {
  const std::string& provider = env.CloudProvider;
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

  Set("cloud_provider", provider).Set("env_region", env.Region);
  for (const char* name :
       {"aws_region", "aws_access_key_id", "aws_secret_access_key", "aws_session_token",
        "gcp_organization_id", "gcp_project_id", "cloudsdk_auth_access_token",
        "google_oauth_access_token", "gcp_region"}) {
    Set(name, "");
  }
  if (provider == "aws") {
    Set("aws_account_id", integration->AccountID)
        .Set("aws_region", env.Region)
        .Set("aws_access_key_id", creds->AccessKeyID)
        .Set("aws_secret_access_key", creds->SecretAccessKey)
        .Set("aws_session_token", creds->SessionToken);
  } else {
    Set("gcp_organization_id", integration->GCPOrganizationID)
        .Set("gcp_project_id", integration->AccountID)
        .Set("cloudsdk_auth_access_token", creds->SecretAccessKey)
        .Set("google_oauth_access_token", creds->SecretAccessKey)
        .Set("gcp_region", env.Region);
  }
  return errors::Ok();
}

}  // namespace internal::workflows::inputs

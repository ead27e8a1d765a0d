#include "internal/workflows/inputs/builder.h"

#include "repkg/ierror/ierror.h"

namespace internal::workflows::inputs {

InputSettings InputSettingsFromEnv(const config::EnvConf& conf,
                                   const argo::WorkflowSettings& workflow) {
  return {conf.ArgoWorkflows.OrgSecret,  conf.ArgoWorkflows.WorkflowSecret,
          conf.Velkoran.FronteggHostUrl, conf.Tessary.HostUrl,
          workflow.WorkflowImage,        workflow.CostETLImage};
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

/*
 * Creates or deletes a container registry through the platform's API, from a definition read out
 * of a YAML file. NewRegistryCommand binds one options record to the flag and the run, and
 * RunRegistry then resolves names to ids in a fixed order: file, environment, cluster. The decoded
 * spec is the state the steps share, as the lookups write ids into it and CreateRegistry or
 * DeleteRegistries reads from it. The first failure ends the run, and nothing done before it is
 * undone.
 */
#include <any>

#include "cmd/zel/cmd/container_registry/registry.h"
#include "pkg/cli/api_client.h"
#include "pkg/cli/platform_lookups.h"
#include "pkg/cli/tool_records.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/sdk/apis.h"
#include "pkg/sdk/generic_error.h"
#include "pkg/sdk/model/models.h"

namespace cmd::container_registry {
namespace {

// The platform's own error text of a failed cluster listing, when it sent one.
errors::Error ClusterListingError(const errors::Error& error) {
  if (const auto* failed = error.As<sdk::GenericOpenAPIError>()) {
    // The pointer form of any_cast gives null when the model holds another type, where the
    // reference form would throw. A failure without this model, or with no text in it, falls
    // through to the original error.
    const auto* message = std::any_cast<sdk::TypesGenericErrorMessage>(&failed->Model());
    if (message != nullptr) {
      if (auto [text, ok] = message->GetErrorOk(); ok) return errors::Error(*text);
    }
  }
  return error;
}

// Sends the spec's registry fields as one request and hands back its status. The access token
// travels as the request's password.
errors::Status CreateRegistry(sdk::APIClient& client, const cli::CRSpec& spec) {
  const cli::CreateContainerRegistryConfig& r = spec.ContainerRegistry;
  sdk::CreateRegistryRequest request;
  request.SetName(r.Name);
  request.SetPassword(r.AccessToken);
  request.SetUrl(r.URL);
  request.SetUsername(r.Username);
  return client.V1RegistriesApi->CreateRegistry(sdk::Context()).Body(request).Execute().status;
}

// Lists the registries of one environment and cluster, then deletes those whose name equals the
// spec's. RunRegistry must have set spec.ClusterID first, because the listing is narrowed by it.
errors::Status DeleteRegistries(sdk::APIClient& client, const std::string& environment_id,
                                const cli::CRSpec& spec) {
  const cli::CreateContainerRegistryConfig& r = spec.ContainerRegistry;
  auto listed = client.V1RegistriesApi->ListRegistries(sdk::Context())
                    .EnvironmentId(environment_id)
                    .ClusterId(spec.ClusterID)
                    .Execute();
  if (!listed.status) return listed.status;
  bool found = false;
  // The loop does not stop at the first match: with registries "a", "b", "a" and the name "a", the
  // first and third are deleted. If the third fails, the first stays deleted and the error is
  // returned.
  for (const auto& registry : listed.result) {
    if (registry.GetName() != r.Name) continue;
    found = true;
    auto deleted =
        client.V1RegistriesApi->DeleteRegistry(sdk::Context(), registry.GetId()).Execute();
    if (!deleted.status) return deleted.status;
  }
  // An empty listing ends here too, so deleting a registry that does not exist is reported as an
  // error.
  if (!found) return errors::Error("registry " + r.Name + " not found");
  return errors::Ok();
}

}  // namespace

std::unique_ptr<command::Command> NewRegistryCommand(RegistryOptions preset,
                                                     cmdutil::RunOverride<RegistryOptions> run) {
  auto o = std::make_shared<RegistryOptions>(std::move(preset));
  // A reference into the shared record, valid as long as `o` is. The parent must have set the
  // operation by now, because the usage line and help text are built from it here.
  const CRUD& operation = o->operation;
  auto c = std::make_unique<command::Command>(operation + " -f FILENAME [flags]");
  c->short_help = operation + " a new container registry for the specified environment and region";
  c->Flags().String("file", "f", &o->file, "", "the container-registry filename");
  c->MarkFlagRequired("file");
  c->MarkFlagFilename("file", {"yaml", "yml"});
  c->run = cmdutil::BindRun(o, std::move(run), RunRegistry);
  return c;
}

errors::Status RunRegistry(RegistryOptions& o) {
  o.io.silence_usage = true;
  auto doc = files::ReadAndParse(o.file, "yaml", files::Input::kDefinitionFile, o.platform.disk);
  if (!doc) return doc.error();
  auto conf = cli::DecodeCRConf(*doc);
  if (!conf) return conf.error();
  cli::CRSpec& spec = conf->Spec;

  logger::Log().Info("Getting environment info");
  auto environment = cli::GetEnvironmentInfo(o.platform, spec.Environment.Name);
  if (!environment) return environment.error();
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();
  const std::string environment_id = std::to_string(environment->GetId());
  auto clusters =
      client->V1KubeApi->ListClusters(sdk::Context()).EnvironmentId(environment_id).Execute();
  if (!clusters.status) return ClusterListingError(clusters.status.error());
  bool cluster_found = false;
  for (const auto& cluster : clusters.result) {
    // Names are compared exactly, and a later match overwrites an earlier one.
    if (cluster.GetName() != spec.ClusterName) continue;
    spec.ClusterID = cluster.GetId();
    cluster_found = true;
  }
  // Without a cluster the registry listing is not limited to one, and same-
  // named registries of other clusters would go.
  if (!cluster_found && o.operation == kDelete) {
    return errors::Error("failed to find cluster with name : " + spec.ClusterName);
  }
  logger::Log().Info("Got environment info");
  spec.ContainerRegistry.EnvironmentID = static_cast<std::uint64_t>(environment->GetId());
  spec.ContainerRegistry.EnvironmentName = environment->GetName();

  logger::Log().Info("{} container registry -- in progress", o.operation);
  // Whatever is not kCreate goes to deletion, so the operation has to be exactly one of the two
  // constants; the cluster check above tests for kDelete by name.
  errors::Status done = o.operation == kCreate ? CreateRegistry(*client, spec)
                                               : DeleteRegistries(*client, environment_id, spec);
  if (!done) return done;
  logger::Log().Info("{} container registry -- successful", o.operation);
  return errors::Ok();
}

}  // namespace cmd::container_registry

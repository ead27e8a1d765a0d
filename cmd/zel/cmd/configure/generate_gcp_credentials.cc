/*
 * Obtains a temporary GCP access token for one project and prints it. The path runs from the API
 * client to the project's "gcp" integration, and from that integration's id to the token request;
 * each step needs the result of the one before and ends the command when it fails. Only the token
 * is kept from the answer. The shell line and the error handling are shared with the AWS command.
 */
#include "cmd/zel/cmd/configure/generate_gcp_credentials.h"

#include <ostream>

#include "cmd/zel/cmd/configure/credentials_output.h"
#include "pkg/cli/api_client.h"
#include "pkg/cli/json_fields.h"
#include "pkg/cli/platform_lookups.h"
#include "pkg/sdk/apis.h"
#include "pkg/sdk/model/models.h"

namespace cmd::configure {

std::unique_ptr<command::Command> NewGenerateGcpCredentialsCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateGcpCredentialsOptions> run) {
  auto o = std::make_shared<GenerateGcpCredentialsOptions>(
      GenerateGcpCredentialsOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>("generate-gcp-credentials [--format format]");
  c->short_help = "Generates GCP Config credentials for session";
  c->long_help =
      "\nFor a given project id, a set of temporary credentials are created. \nWhen specified "
      "--format it will return commands to set environment variables & if not specified, it will "
      "return json having keys";
  c->example =
      "\n## Generate GCP Creds: output json\nzel configure generate-gcp-credentials\n## Generate "
      "AWS Creds: output export commands\neval $(zel configure generate-gcp-credentials --format "
      "eval)\n";
  c->Flags().String("project", "", &o->project, "",
                    "The gcp project id for which the temporary credentials will be created");
  // There is no fallback without a project, unlike the AWS command's account: the integration is
  // looked up by it.
  c->MarkFlagRequired("project");
  c->Flags().String("format", "", &o->format, "json",
                    "output format default is json can be override by eval");
  c->run = cmdutil::BindRun(o, std::move(run), RunGenerateGcpCredentials);
  return c;
}

errors::Status RunGenerateGcpCredentials(GenerateGcpCredentialsOptions& o) {
  o.io.silence_usage = true;
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();
  auto integration = cli::GetCloudIntegration(o.platform, "gcp", o.project);
  if (!integration) return integration.error();
  auto temporary =
      client->V1CloudApi->GenerateTemporaryCredentials(sdk::Context(), integration->GetId())
          .CloudProvider("gcp")
          .Execute();
  if (!temporary.status) {
    // Logs the platform's own record, if there is one, before the error is returned.
    LogCredentialsError(temporary.status.error());
    return temporary.status.error();
  }
  // An answer without a body is read as an empty token, so the missing result is never
  // dereferenced.
  const std::string token = temporary.result ? temporary.result->GetCloudAccessToken() : "";

  // The token "abc" becomes export CLOUDSDK_AUTH_ACCESS_TOKEN='abc' with a line feed. The JSON
  // form is put together by hand, so the token has to go through `Quote` to be a valid JSON
  // string.
  if (o.format == "eval") {
    *o.io.out << ExportLine("CLOUDSDK_AUTH_ACCESS_TOKEN", token);
  } else if (o.format == "json") {
    *o.io.out << "{\n    \"access_token\": " << cli::json::Quote(token) << "\n}";
  } else {
    // Reached before anything is written, so a wrong format leaves standard output empty.
    return InvalidFormat();
  }
  o.io.out->flush();
  return errors::Ok();
}

}  // namespace cmd::configure

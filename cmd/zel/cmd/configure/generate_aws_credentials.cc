/*
 * Fetches temporary AWS credentials and prints them in the chosen format. With an account the
 * request goes through that account's connected integration, and `AccountCredentials` recasts the
 * answer as the record the settings request returns; without one the settings request is made
 * directly. Both paths therefore end in the same record, and the printing code need not know where
 * it came from. Output starts only after the request has succeeded.
 */
#include "cmd/zel/cmd/configure/generate_aws_credentials.h"

#include <ostream>

#include "cmd/zel/cmd/configure/credentials_output.h"
#include "pkg/cli/api_client.h"
#include "pkg/sdk/apis.h"
#include "pkg/sdk/model/models.h"

namespace cmd::configure {
namespace {

// The credentials of the account's connected integration.
errors::Result<sdk::AwsCredsGetAWSCredentialsResponse> AccountCredentials(
    sdk::APIClient& client, const std::string& account, const std::string& region) {
  auto listed = client.V1CloudApi->ListIntegrations(sdk::Context())
                    .CloudProvider("aws")
                    .CloudEntity(account)
                    .Status("connected")
                    .Execute();
  if (!listed.status) return listed.status.error();
  // An empty list is a successful answer, so it needs its own error; it also guards the `front()`
  // below, which must not be called on an empty list.
  if (listed.result.empty()) {
    return errors::Error("failed to find cloud integration for " + account);
  }
  // When several integrations match, the first one listed is used.
  auto temporary =
      client.V1CloudApi->GenerateTemporaryCredentials(sdk::Context(), listed.result.front().GetId())
          .CloudProvider("aws")
          .Execute();
  if (!temporary.status) {
    // The platform's error record is logged here because the caller sees only the returned error.
    LogCredentialsError(temporary.status.error());
    return temporary.status.error();
  }
  const sdk::V1CloudTemporaryCreds t = temporary.result.value_or(sdk::V1CloudTemporaryCreds());
  sdk::AwsCredsGetAWSCredentialsResponse creds;
  // The access key and the session token are set only when the platform sent them, so an absent
  // one stays unset in the record instead of being set to empty text.
  if (auto [key, ok] = t.GetCloudAccessKeyOk(); ok) creds.SetAccessKeyId(*key);
  creds.SetAccountId(account);
  creds.SetExpires(t.GetExpiry());
  // The request above carries no region, so the record takes the one from the flag.
  creds.SetRegion(region);
  creds.SetSecretAccessKey(t.GetCloudAccessToken());
  if (auto [token, ok] = t.GetCloudSessionTokenOk(); ok) creds.SetSessionToken(*token);
  return creds;
}

}  // namespace

std::unique_ptr<command::Command> NewGenerateAwsCredentialsCommand(
    const cmdutil::Services& s, cmdutil::RunOverride<GenerateAwsCredentialsOptions> run) {
  auto o = std::make_shared<GenerateAwsCredentialsOptions>(
      GenerateAwsCredentialsOptions{.platform = s.platform});
  auto c = std::make_unique<command::Command>(
      "generate-aws-credentials [--account string] [--format format]");
  c->short_help = "Generates AWS credentials for a temporary session";
  c->long_help =
      "\nFor accountID specified, this command will generate AWS AccessKeyID, SecretKey & Session "
      "token credentials. \nWhen specified --format it will return commands to set environment "
      "variables & if not specified, it will return json having keys";
  c->example =
      "\n## Generate AWS Creds: output json\nzel configure generate-aws-credentials --account "
      "XXXXXXXXXXXX\n## Generate AWS Creds: output export commands\neval $(zel configure "
      "generate-aws-credentials --format eval)\n";
  // The flags write through pointers into `*o`, so the options must outlive this function; that is
  // why they are held by a shared pointer and not as a local value.
  c->Flags().String("region", "", &o->region, "us-east-2", "AWS Region for the credentials");
  c->Flags().String("account", "", &o->account, "", "AWS Account to use for the credentials");
  c->Flags().String("format", "", &o->format, "json",
                    "output format default is json can be override by eval");
  c->run = cmdutil::BindRun(o, std::move(run), RunGenerateAwsCredentials);
  return c;
}

errors::Status RunGenerateAwsCredentials(GenerateAwsCredentialsOptions& o) {
  o.io.silence_usage = true;
  auto client = cli::GetTessaryClientFromOpenApi(o.platform);
  if (!client) return client.error();

  sdk::AwsCredsGetAWSCredentialsResponse creds;
  // On this path `--region` only labels the record; on the other it is sent with the request.
  if (!o.account.empty()) {
    auto found = AccountCredentials(*client, o.account, o.region);
    if (!found) return found.error();
    creds = std::move(*found);
  } else {
    sdk::AwsCredsGetAWSCredentialsRequest request;
    request.SetRegion(o.region);
    auto answer = client->V1SettingsApi->GetAWSCredentials(sdk::Context()).Body(request).Execute();
    // A failure must fail the command: `eval $(...)` would otherwise silently
    // do nothing.
    if (!answer.status) return answer.status.error();
    creds = answer.result.value_or(sdk::AwsCredsGetAWSCredentialsResponse());
  }

  if (o.format == "eval") {
    *o.io.out << ExportLine("AWS_ACCOUNT_ID", creds.GetAccountId())
              << ExportLine("AWS_ACCESS_KEY_ID", creds.GetAccessKeyId())
              << ExportLine("AWS_SECRET_ACCESS_KEY", creds.GetSecretAccessKey())
              << ExportLine("AWS_SESSION_TOKEN", creds.GetSessionToken())
              << ExportLine("AWS_REGION", creds.GetRegion());
  } else if (o.format == "json") {
    // The text is built in full before the stream is touched, so a failed conversion writes
    // nothing.
    auto text = creds.MarshalJSON();
    if (!text) return text.error();
    *o.io.out << *text;
  } else {
    return InvalidFormat();
  }
  // Pushes the text out before success is reported, as a shell may be waiting for it in `eval
  // $(...)`.
  o.io.out->flush();
  return errors::Ok();
}

}  // namespace cmd::configure

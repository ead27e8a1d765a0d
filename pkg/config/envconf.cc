/*
 * Turns environment variables into one typed settings record, driven by a single table that pairs
 * each variable with a default, a required flag and a pointer to the member it fills. Decoding
 * walks that table in order and stops at the first required variable that is missing. A second
 * walk over the same table yields the rules for what a ".env" may set, so both uses share one list
 * of names. At start, ".env" is loaded into the process-wide view first and the record is decoded
 * from that view afterwards. The record and the list of ignored names live in function-local
 * statics.
 */
#include "pkg/config/envconf.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pkg/config/dotenv.h"
#include "pkg/strutil/go_int.h"

namespace config {
namespace {

// Build settings: defaults that name hosts outside this program.
constexpr const char kDefaultDockerSecretServer[] = ZEL_DEFAULT_DOCKER_SECRET_SERVER;
// Both macros must expand to string literals, since they initialise char arrays; a build that
// leaves one undefined does not compile.
constexpr const char kDefaultTFRepoURL[] = ZEL_DEFAULT_TF_REPO_URL;

// One row of the table. It owns nothing: the texts are literals or constants, and the target
// points into the record handed to `Fields`, so a row must not be used after that record is gone.
struct Field {
  const char* variable;
  const char* default_text;  // nullptr: no default
  // Checked before the default is applied, so a default on a required row would never be used; the
  // required rows all carry nullptr there.
  bool required;
  // The member's declared type picks the alternative and with it the conversion: REDIS_SERVER_PORT
  // goes into a string and stays text, while DB_PORT goes into a uint64_t and is parsed as a
  // number.
  std::variant<std::string*, bool*, int64_t*, uint64_t*> target;
  // What a ".env" may do with the member.
  DotenvUse dotenv = DotenvUse::kTaken;
};

// Every member of `c` with its variable, in declaration order.
std::vector<Field> Fields(EnvConf& c) {
  // A member added to `EnvConf` is read from the environment only once it has a row here. Position
  // matters as well: when a required variable is missing, the rows below it are not decoded, not
  // even to their defaults. Rows that leave out the last value get `DotenvUse::kTaken`.
  return {
      {"REDIS_ENABLED", "true", false, &c.Redis.Enabled},
      {"REDIS_SERVER_HOST_IP", "127.0.0.1", false, &c.Redis.HostIP},
      {"REDIS_SERVER_HOST", "localhost", false, &c.Redis.Host},
      {"REDIS_SERVER_PORT", "6379", false, &c.Redis.Port},
      {"REDIS_USER", nullptr, false, &c.Redis.Username},
      {"REDIS_SERVER_PASSWORD", nullptr, false, &c.Redis.Password},
      {"REDIS_DB", "0", false, &c.Redis.DB},
      {"DB_USER", nullptr, false, &c.Postgres.Username},
      {"DB_PASS", nullptr, false, &c.Postgres.Password},
      {"DB_NAME", nullptr, false, &c.Postgres.DBName},
      {"DB_HOST", nullptr, false, &c.Postgres.DBHost},
      {"DB_PORT", nullptr, false, &c.Postgres.DBPort},
      {"DB_SSL_MODE", "require", false, &c.Postgres.SSLMode},
      {"DB_ARGOWF_USER", nullptr, false, &c.PostgresArgoWF.Username},
      {"DB_ARGOWF_ARGO_USER", nullptr, false, &c.PostgresArgoWF.ArgoUser},
      {"DB_ARGOWF_PASS", nullptr, false, &c.PostgresArgoWF.Password},
      {"DB_ARGOWF_ARGO_PASS", nullptr, false, &c.PostgresArgoWF.ArgoPassword},
      {"DB_ARGOWF_NAME", nullptr, false, &c.PostgresArgoWF.DBName},
      {"DB_ARGOWF_HOST", nullptr, false, &c.PostgresArgoWF.DBHost},
      {"DB_ARGOWF_PORT", nullptr, false, &c.PostgresArgoWF.DBPort},
      {"DB_ARGOWF_SSL_MODE", "require", false, &c.PostgresArgoWF.SSLMode},
      {"DB_TF_USERNAME", nullptr, false, &c.TerraformDB.Username},
      {"DB_TF_PASSWORD", nullptr, false, &c.TerraformDB.Password},
      {"DB_TF_NAME", "tf", false, &c.TerraformDB.DBName},
      {"DB_TF_HOST", nullptr, false, &c.TerraformDB.DBHost},
      {"DB_TF_PORT", nullptr, false, &c.TerraformDB.DBPort},
      {"DB_TF_SSL_MODE", "require", false, &c.TerraformDB.SSLMode},
      {"VELKORAN_CLUSTER", nullptr, false, &c.Velkoran.Cluster},
      {"VELKORAN_REGION", nullptr, false, &c.Velkoran.Region},
      {"VELKORAN_AWS_ID", nullptr, false, &c.Velkoran.AwsID},
      {"VELKORAN_AWS_SECRET", nullptr, false, &c.Velkoran.AwsSecret},
      {"VELKORAN_AWS_STS_ACCOUNT_ID", nullptr, false, &c.Velkoran.AwsSTSAccountID},
      {"VELKORAN_AWS_STS_ACCESS_ID", nullptr, false, &c.Velkoran.AwsSTSAccessID},
      {"VELKORAN_AWS_STS_SECRET", nullptr, false, &c.Velkoran.AwsSTSSecret},
      {"VELKORAN_S3_BUCKET", nullptr, false, &c.Velkoran.S3Bucket},
      {"VELKORAN_KEY_SECRET", nullptr, false, &c.Velkoran.Secret},
      {"VELKORAN_ORGANIZATION_ID", nullptr, false, &c.Velkoran.OrganizationID},
      {"VELKORAN_TF_INSTALLATION_ID", nullptr, false, &c.Velkoran.VelkoranTfInstallationId},
      {"VELKORAN_TF_REPO_ID", nullptr, false, &c.Velkoran.VelkoranTfRepoId},
      {"VELKORAN_TF_REPO_NAME", nullptr, false, &c.Velkoran.VelkoranTfRepoName},
      {"VELKORAN_TF_REPO_OWNER", nullptr, false, &c.Velkoran.VelkoranTfRepoOwner},
      {"VELKORAN_TF_PRIVATE_KEY_PATH", nullptr, false, &c.Velkoran.VelkoranTfPrivateKeyPath},
      {"VELKORAN_TF_APP_ID", nullptr, false, &c.Velkoran.VelkoranTfAppId},
      {"VELKORAN_CONFIGS_REPO_PRIVATE_KEY", nullptr, false, &c.Velkoran.RepoPrivateKey},
      {"VELKORAN_CONFIGS_REPO_PUBLIC_KEY", nullptr, false, &c.Velkoran.RepoPublicKey},
      {"VELKORAN_S3_LOG_BUCKET_AWS_SECRET_KEY", nullptr, false, &c.Velkoran.S3LogBucketSecretKey},
      {"VELKORAN_S3_LOG_BUCKET_AWS_ACCESS_KEY", nullptr, false, &c.Velkoran.S3LogBucketAccessKey},
      {"FRONTEGG_HOST_URL", nullptr, false, &c.Velkoran.FronteggHostUrl},
      {"FRONTEGG_VENDOR_HOST_URL", nullptr, false, &c.Velkoran.FronteggVendorHostUrl},
      {"FRONTEGG_VENDOR_CLIENT", nullptr, false, &c.Velkoran.FronteggVendorClient},
      {"FRONTEGG_VENDOR_SECRET", nullptr, false, &c.Velkoran.FronteggVendorSecret},
      {"VELKORAN_DEPLOY_INSTALLATION_ID", nullptr, false, &c.VelkoranDeploy.InstallationId},
      {"VELKORAN_DEPLOY_ORGANIZATION_NAME", "VelkoranDeploy", false,
       &c.VelkoranDeploy.OrganizationName},
      {"DOCKER_SECRET_NAME", "regcred", false, &c.DockerSecretOptions.Name},
      {"DOCKER_SECRET_USER", nullptr, false, &c.DockerSecretOptions.Username},
      {"DOCKER_SECRET_PASS", nullptr, false, &c.DockerSecretOptions.Password},
      {"DOCKER_SECRET_SERVER", kDefaultDockerSecretServer, false, &c.DockerSecretOptions.Server},
      {"DOCKER_SECRET_NAMESPACE", "default", false, &c.DockerSecretOptions.Namespace},
      {"MIGRATE_DB", nullptr, false, &c.MigrateDB},
      {"MIGRATE_TF_DB", nullptr, false, &c.MigrateTFDB},
      // "dev" points the API, with the token, at plain-text localhost.
      {"ZEL_TESSARY_MODE", "production", false, &c.Mode, DotenvUse::kRefused},
      {"LOCAL_REDIS", "true", false, &c.LocalRedis},
      {"GITHUB_APP_PRIVATE_KEY", nullptr, false, &c.GithubAppPrivateFileLocation},
      {"GITHUB_APP_ID", nullptr, true, &c.GithubAppID},
      {"GITHUB_APP_CLIENT_ID", nullptr, true, &c.GithubAppClientID},
      {"GITHUB_APP_CLIENT_SECRET", nullptr, true, &c.GithubAppClientSecret},
      {"GITHUB_APP_NAME", nullptr, true, &c.GithubAppName},
      {"GITHUB_WEBHOOK_SECRET", nullptr, false, &c.GithubWebhookSecret},
      {"USE_HTTPS", "true", false, &c.UseHTTPS},
      {"JWT_PUBLIC_KEY_FILE", nullptr, false, &c.JWTPublicKeyFileLocation},
      {"GITLAB_APPLICATION_ID", nullptr, false, &c.GitlabAppConfig.ApplicationId},
      {"GITLAB_APPLICATION_SECRET", nullptr, false, &c.GitlabAppConfig.ApplicationSecret},
      {"GITLAB_APPLICATION_CALLBACK_URL", nullptr, false, &c.GitlabAppConfig.CallbackURL},
      {"POSTHOG_DISABLE_TRACKING", "false", false, &c.Posthog.DisableTracking},
      {"ARGO_WF_CLUSTER", "workflows", false, &c.ArgoWorkflows.Cluster},
      {"ARGO_WF_CLUSTER_REGION", "us-east-2", false, &c.ArgoWorkflows.ClusterRegion},
      {"ARGO_WF_NAMESPACE", "argo", false, &c.ArgoWorkflows.Namespace},
      {"ARGO_WF_SERVICE_ACCOUNT", "workflow", false, &c.ArgoWorkflows.ServiceAccount},
      {"ARGO_WF_ENDPOINT", nullptr, true, &c.ArgoWorkflows.Endpoint},
      {"ARGO_WF_ORG_SECRET", "org-secret", false, &c.ArgoWorkflows.OrgSecret},
      {"ARGO_WF_WORKFLOW_SECRET", "workflow-secret", false, &c.ArgoWorkflows.WorkflowSecret},
      {"ARGO_WF_DB_SECRET", "argo-postgres-config", false, &c.ArgoWorkflows.WorkflowDBSecret},
      {"ARGO_WF_GITHUB_CREDS_SECRET", "github-creds", false, &c.ArgoWorkflows.GithubCredsSecret},
      {"ARGO_WF_S3_LOG_BUCKET_SECRET", "aws-s3-creds-secret", false,
       &c.ArgoWorkflows.S3LogBucketSecret},
      {"ARGO_WF_S3_LOG_BUCKET_NAME", "argo-workflows-archive", false,
       &c.ArgoWorkflows.S3LogBucketName},
      {"ARGO_WF_S3_LOG_BUCKET_REGION", "us-east-2", false, &c.ArgoWorkflows.S3LogBucketRegion},
      {"TESSARY_HOST_URL", nullptr, true, &c.Tessary.HostUrl},
      {"TESSARY_HTTP_PORT", "8000", false, &c.Tessary.HttpPort},
      {"TESSARY_TF_REPO_URL", kDefaultTFRepoURL, false, &c.Tessary.TFRepoURL},
      {"TESSARY_LAMBDA_HANDLER_IMAGE", nullptr, true, &c.Tessary.LambdaHandlerImage},
      {"TESSARY_LAMBDA_HANDLER_IMAGE_TAG", nullptr, true, &c.Tessary.LambdaHandlerImageTag},
      {"TESSARY_ADMIN_SECRET", nullptr, true, &c.Tessary.AdminSecret},
      {"TESSARY_INCLUDE_SERVER_URL", "false", false, &c.Tessary.IncludeServerURL},
      {"TESSARY_LOG_LEVEL", "info", false, &c.Tessary.LogLevel},
      {"VELKORAN_USER_AWS_ACCESS_KEY_ID", nullptr, true, &c.VelkoranUser.AWSAccessKeyID},
      {"VELKORAN_USER_AWS_SECRET_ACCESS_KEY", nullptr, true, &c.VelkoranUser.SecretAccessKey},
      {"RABBITMQ_ENABLED", nullptr, true, &c.RabbitMQ.Enabled},
      {"RABBITMQ_USER", nullptr, true, &c.RabbitMQ.User},
      {"RABBITMQ_PASSWORD", nullptr, true, &c.RabbitMQ.Password},
      {"RABBITMQ_HOST", nullptr, true, &c.RabbitMQ.Host},
      {"PELVAR_HOST", "pelvar", false, &c.Pelvar.Host},
      {"PELVAR_PORT", "8000", false, &c.Pelvar.Port},
      {"STRIPE_KEY", nullptr, false, &c.Stripe.StripeKey},
      {"STRIPE_WEBHOOK_SECRET", nullptr, false, &c.Stripe.WebhookSecret},
      {"OPENAI_API_KEY", nullptr, false, &c.OpenAI.APIKey},
  };
}

}  // namespace

// Writes straight into `conf` as it goes and undoes nothing on an error. Pass a freshly
// constructed record: a variable that is unset and has no default is skipped, so a reused record
// would keep its earlier value there.
errors::Status DecodeEnvConf(EnvConf& conf, const Environment& env) {
  for (const Field& f : Fields(conf)) {
    std::optional<std::string> text = env.Get(f.variable);
    // From here on empty and unset take the same path: an empty DB_SSL_MODE becomes "require", and
    // an empty RABBITMQ_HOST is reported as missing.
    if (text && text->empty()) text.reset();
    if (!text && f.required) {
      // The message carries the variable's name only, so no setting's value can reach a log
      // through it.
      return errors::Error(std::string("the environment variable \"") + f.variable +
                           "\" is missing");
    }
    // Defaults are texts too and pass through the same conversion as a real value: "8000" for
    // TESSARY_HTTP_PORT is parsed into the number 8000.
    if (!text && f.default_text != nullptr) text = f.default_text;
    if (!text) continue;
    // A text that does not convert leaves the zero value, not the default.
    std::visit(
        [&](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          // `if constexpr` is needed because the lambda is compiled once for each pointer type,
          // and assigning a string to a bool or an integer would not compile. The last branch
          // takes whatever is left, today just uint64_t; a new alternative in `Field::target`
          // needs its own branch above it.
          if constexpr (std::is_same_v<T, std::string>) {
            *target = *text;
          } else if constexpr (std::is_same_v<T, bool>) {
            // The explicit reset makes the result independent of what the parser leaves behind on
            // failure. USE_HTTPS set to "maybe" ends up false, although its default is "true".
            if (!strutil::ParseGoBool(*text, target)) *target = false;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            if (!strutil::ParseGoInt(*text, 0, target)) *target = 0;
          } else {
            // With TESSARY_HTTP_PORT set to "abc" the port becomes 0, not 8000, and decoding
            // carries on without an error.
            if (!strutil::ParseGoUint(*text, 0, target)) *target = 0;
          }
        },
        f.target);
  }
  return errors::Ok();
}

// Constructed on the first call, with zero values until `readAndParseEnvVariables` has run.
// Callers get a mutable reference and no lock guards it, so decoding must be finished before other
// threads read it.
EnvConf& GetEnvConf() {
  static EnvConf conf;
  return conf;
}

namespace {

// Mutable access stays inside this source file; other code sees the list through the const
// `IgnoredDotenvNames`.
std::vector<std::string>& IgnoredNames() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

// Empty before the first load. The reference stays valid for the life of the process, but another
// load replaces the contents behind it.
const std::vector<std::string>& IgnoredDotenvNames() { return IgnoredNames(); }

std::vector<DotenvSetting> EnvConfDotenvSettings() {
  // `Fields` needs a record to point into, even though only the names and the ".env" rules are
  // read here. The targets are never followed, and none of them leaves this function.
  EnvConf unused;
  std::vector<DotenvSetting> settings;
  for (const Field& f : Fields(unused)) {
    settings.push_back({std::string("the environment setting ") + f.variable,
                        f.dotenv,
                        {{f.variable, EnvName::kExact}},
                        ReadBy::kEnvironment});
  }
  return settings;
}

// The load has to come before the decode, or values from ".env" would not be in the view when the
// members are filled. The ignored names are stored before decoding starts, so they are available
// even when a required variable is missing.
errors::Status readAndParseEnvVariables(const DotenvRules& rules) {
  IgnoredNames() = LoadDotenv(".env", ProcessEnv(), rules);
  return DecodeEnvConf(GetEnvConf(), ProcessEnv());
}

// With `ignore_error` set, a failed decode still returns Ok and leaves the record partly filled.
// If GITHUB_APP_ID is missing, for example, Redis and Postgres are decoded, but UseHTTPS stays
// false and Tessary.HttpPort stays 0 despite their defaults, because their rows come later.
errors::Status InitializeConfigs(bool ignore_error, const DotenvRules& rules) {
  errors::Status s = readAndParseEnvVariables(rules);
  if (!s.ok() && !ignore_error) return s;
  return errors::Ok();
}

}  // namespace config

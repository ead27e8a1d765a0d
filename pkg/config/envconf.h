// The environment settings record `EnvConf`, shared with the server
// components, and its decoding from the environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/config/dotenv_reach.h"
#include "pkg/config/environment.h"
#include "pkg/errors/error.h"

namespace config {

/// The mode setting; "dev" selects local endpoints, any other text behaves
/// like "production".
using TessaryMode = std::string;

struct RedisSettings {
  bool Enabled = false;
  std::string HostIP;
  std::string Host;
  std::string Port;
  std::string Username;
  std::string Password;
  int64_t DB = 0;
};

struct PostgresSettings {
  std::string Username;
  std::string Password;
  std::string DBName;
  std::string DBHost;
  uint64_t DBPort = 0;
  std::string SSLMode;
};

struct PostgresArgoWFSettings {
  std::string Username;
  std::string ArgoUser;
  std::string Password;
  std::string ArgoPassword;
  std::string DBName;
  std::string DBHost;
  uint64_t DBPort = 0;
  std::string SSLMode;
};

struct TerraformDBSettings {
  std::string Username;
  std::string Password;
  std::string DBName;
  std::string DBHost;
  uint64_t DBPort = 0;
  std::string SSLMode;
};

struct VelkoranSettings {
  std::string Cluster;
  std::string Region;
  std::string AwsID;
  std::string AwsSecret;
  std::string AwsSTSAccountID;
  std::string AwsSTSAccessID;
  std::string AwsSTSSecret;
  std::string S3Bucket;
  std::string Secret;
  uint64_t OrganizationID = 0;
  uint64_t VelkoranTfInstallationId = 0;
  uint64_t VelkoranTfRepoId = 0;
  std::string VelkoranTfRepoName;
  std::string VelkoranTfRepoOwner;
  std::string VelkoranTfPrivateKeyPath;
  int64_t VelkoranTfAppId = 0;
  std::string RepoPrivateKey;
  std::string RepoPublicKey;
  std::string S3LogBucketSecretKey;
  std::string S3LogBucketAccessKey;
  std::string FronteggHostUrl;
  std::string FronteggVendorHostUrl;
  std::string FronteggVendorClient;
  std::string FronteggVendorSecret;
};

struct VelkoranDeploySettings {
  uint64_t InstallationId = 0;
  std::string OrganizationName;
};

struct DockerSecretOptionsSettings {
  std::string Name;
  std::string Username;
  std::string Password;
  std::string Server;
  std::string Namespace;
};

struct GitlabAppConfigSettings {
  std::string ApplicationId;
  std::string ApplicationSecret;
  std::string CallbackURL;
};

struct PosthogSettings {
  bool DisableTracking = false;
};

struct ArgoWorkflowsSettings {
  std::string Cluster;
  std::string ClusterRegion;
  std::string Namespace;
  std::string ServiceAccount;
  std::string Endpoint;
  std::string OrgSecret;
  std::string WorkflowSecret;
  std::string WorkflowDBSecret;
  std::string GithubCredsSecret;
  std::string S3LogBucketSecret;
  std::string S3LogBucketName;
  std::string S3LogBucketRegion;
};

struct TessarySettings {
  std::string HostUrl;
  uint64_t HttpPort = 0;
  std::string TFRepoURL;
  std::string LambdaHandlerImage;
  std::string LambdaHandlerImageTag;
  std::string AdminSecret;
  bool IncludeServerURL = false;
  std::string LogLevel;
};

struct VelkoranUserSettings {
  std::string AWSAccessKeyID;
  std::string SecretAccessKey;
};

struct RabbitMQSettings {
  bool Enabled = false;
  std::string User;
  std::string Password;
  std::string Host;
};

struct PelvarSettings {
  std::string Host;
  std::string Port;
};

struct StripeSettings {
  std::string StripeKey;
  std::string WebhookSecret;
};

struct OpenAISettings {
  std::string APIKey;
};

/// Members in declaration order; the order decides which members are decoded.
struct EnvConf {
  RedisSettings Redis;
  PostgresSettings Postgres;
  PostgresArgoWFSettings PostgresArgoWF;
  TerraformDBSettings TerraformDB;
  VelkoranSettings Velkoran;
  VelkoranDeploySettings VelkoranDeploy;
  DockerSecretOptionsSettings DockerSecretOptions;
  bool MigrateDB = false;
  bool MigrateTFDB = false;
  TessaryMode Mode;
  bool LocalRedis = false;
  std::string GithubAppPrivateFileLocation;
  int64_t GithubAppID = 0;
  std::string GithubAppClientID;
  std::string GithubAppClientSecret;
  std::string GithubAppName;
  std::string GithubWebhookSecret;
  bool UseHTTPS = false;
  std::string JWTPublicKeyFileLocation;
  GitlabAppConfigSettings GitlabAppConfig;
  PosthogSettings Posthog;
  ArgoWorkflowsSettings ArgoWorkflows;
  TessarySettings Tessary;
  VelkoranUserSettings VelkoranUser;
  RabbitMQSettings RabbitMQ;
  PelvarSettings Pelvar;
  StripeSettings Stripe;
  OpenAISettings OpenAI;
};

/// Fills `conf` from `env`, member by member in declaration order (groups in
/// place). An empty variable counts as unset; an unset member takes its
/// default; a text that does not convert leaves the zero value. Stops at the
/// first unset required variable with "the environment variable \"NAME\" is
/// missing", leaving that member and all later ones at their zero values.
errors::Status DecodeEnvConf(EnvConf& conf, const Environment& env);

/// The process-wide settings, filled once at start.
EnvConf& GetEnvConf();

/// What a ".env" may do with each member's variable (only "ZEL_TESSARY_MODE"
/// is refused: "dev" points the API at plain-text localhost).
std::vector<DotenvSetting> EnvConfDotenvSettings();

/// Loads ".env" from the working directory into the process-wide view
/// `ProcessEnv()` (except the names `rules` refuses; the process environment
/// itself stays as it was), then decodes the process-wide `EnvConf` from that
/// view; returns the decode error, if any.
errors::Status readAndParseEnvVariables(const DotenvRules& rules);

/// The names the last `readAndParseEnvVariables` found in ".env" and did not
/// set, sorted; the program warns about them once the logger is up.
const std::vector<std::string>& IgnoredDotenvNames();

/// The environment step of the start: returns the decode error unless
/// `ignore_error` is set.
errors::Status InitializeConfigs(bool ignore_error, const DotenvRules& rules);

}  // namespace config

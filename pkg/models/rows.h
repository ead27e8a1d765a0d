// The server's persisted rows: organisations, users, roles, environments,
// git repositories, access integrations, cached tokens and AWS account
// integrations, with their external forms.
//
// Rows are read and written through the server database handle
// (`repkg::db::ServerDB()`, set by the server's wiring) with the row store. Every look-up
// and write is scoped by the caller's claims, which the server's
// authentication step puts in the request context under "claims": the
// caller's organisation (and, for new rows, the caller's user id) always
// comes from there, never from the record; a context without claims is
// refused before the database is read (`ErrNoClaims`). Server code acting
// without a user (a provider's webhook, a background job) has two unscoped
// look-ups that take a `SystemCaller` (lookups.h) instead of a context.
//
// Credentials (the integration rows' byte fields, `TfPassword`, cached and
// AWS keys) never go out: rows have no outbound JSON form, only their
// external forms do, and those carry no credential. The integration rows
// read their JSON input (credentials included) with `FromJson`.
//
// The AWS account integration row also turns itself into AWS sessions (the
// AWS layer's configurations, pkg/aws) and runs the account's regional
// queries: one task per region of the fixed list, every task joined before
// the call returns, results appended under a lock (aws_session.cc, aws_eks.cc,
// aws_fanout.cc, aws_network.cc; the collection in aws_resources.h). Listings
// follow the services' paging tokens to the end; credentials and client
// objects are never logged.
//
//   models::Environment env;
//   env.ID = 7;
//   auto st = env.GetByID(ctx);   // ctx: the request's webctx::Context
//   if (!st.ok() && rowstore::IsNotFound(st.error())) ...
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/aws/config.h"
#include "pkg/errors/error.h"
#include "pkg/models/aws_catalogues.h"
#include "pkg/models/aws_resources.h"
#include "pkg/models/lookups.h"
#include "pkg/rowstore/table.h"
#include "pkg/timeutil/clock.h"
#include "pkg/types/claims.h"
#include "pkg/types/sam.h"
#include "pkg/webctx/context.h"
#include "repkg/db/ids.h"

namespace kube::kubernetes_client {
class IKubeController;
}

namespace models {

using repkg::db::GenerateRandomString;
using repkg::db::NewResourceId;

// Text types; no fixed set of values.
using EnvironmentRegion = std::string;
using JobStatus = std::string;
using IntegrationService = std::string;
using KubeIntegrationName = std::string;
using OAuthIntegrationClient = std::string;
using OIDCIntegrationClient = std::string;
using AWSConnectionStatus = std::string;

/// The base fields of every row but `Organization`.
struct Model {
  uint64_t ID = 0;                          ///< "id", assigned by the database
  timeutil::Time CreatedAt{};               ///< "created_at"
  timeutil::Time UpdatedAt{};               ///< "updated_at"
  std::optional<timeutil::Time> DeletedAt;  ///< "deleted_at": soft deletion
};

struct Organization {
  std::string OrganizationID;  ///< primary key; a new resource id when empty at insert
  timeutil::Time CreatedAt{};
  timeutil::Time UpdatedAt{};
  std::optional<timeutil::Time> DeletedAt;
  std::string Name;      ///< unique
  std::string TenantID;  ///< unique; the identity provider's tenant
  uint64_t OwnerID = 0;
  bool FirstRun = false;   ///< the column defaults to true: a false value is not inserted
  std::string TfPassword;  ///< a credential: never sent out
  uint64_t GithubInstallationID = 0;
  uint64_t GithubRepoID = 0;
  std::string GithubRepoName;
  std::string GithubRepoOwner;
  std::string AWSIntegrationID;

  static const rowstore::Table<Organization>& RowTable();
  /// The caller's organisation.
  errors::Status Get(const webctx::Context& ctx);
  /// The organisation id with every "-" removed (its workflow namespace).
  std::string GetInternalContext() const;
};

struct User : Model {
  std::string Email;  ///< unique
  std::string Name;
  std::string FronteggUserID;  ///< unique, not null: the id at the identity provider

  static const rowstore::Table<User>& RowTable();
  /// The caller's own row.
  errors::Status Get(const webctx::Context& ctx);
  struct UserExternal Externalize() const;
};

struct UserExternal {
  uint64_t ID = 0;
  std::string Email;
};

/// One role a user holds in an organisation.
struct Role : Model {
  std::string Kind;
  uint64_t UserID = 0;
  std::string OrganizationID;

  static const rowstore::Table<Role>& RowTable();
  struct RoleExternal Externalize() const;
};

struct RoleExternal {
  uint64_t ID = 0;
  std::string Kind;
  uint64_t UserID = 0;
  std::string OrganizationID;
};

struct Environment : Model {
  EnvironmentRegion Region;
  std::string Name;  ///< must satisfy the environment name rule on every save
  std::string VPC;
  std::string UID;  ///< unique
  std::string OrganizationID;
  std::string TFConfigs;
  JobStatus Status;
  bool IsSetup = false;
  std::string CloudProvider;  ///< "aws" or "gcp" (not checked)
  std::string CloudIntegrationID;

  static const rowstore::Table<Environment>& RowTable();
  /// The caller's organisation's environment with this record's `ID`.
  errors::Status GetByID(const webctx::Context& ctx);
  /// The caller's organisation's environment with this `Name` and `Region`.
  errors::Status GetByNameAndRegion(const webctx::Context& ctx);
};

/// {"repository": the provider API's repository (GitHub) or project (GitLab) object}.
struct GitRepoProviderConfig {
  nlohmann::json repository = nlohmann::json::object();
};
struct GitRepoConfig {
  std::string provider;  ///< a `types::GitProvider`
  GitRepoProviderConfig github;
  GitRepoProviderConfig gitlab;
};
/// {"git_config": ...}, stored as one JSONB column.
struct GitRepoMetadata {
  GitRepoConfig git_config;

  /// The JSON text.
  errors::Result<std::string> Value() const;
  /// Reads a byte string as JSON; any other value fails with
  /// "Failed to unmarshal JSONB value:" and its text.
  errors::Status Scan(const rowstore::DbValue& v);
};

struct GitRepoExternal {
  uint64_t ID = 0;
  std::string OrganizationID;
  std::string RepoEntity;
  IntegrationService Service;
};

/// One repository of an organisation, through a GitHub account or a GitLab
/// integration (never both).
struct GitRepo : Model {
  std::string OrganizationID;
  uint64_t UserID = 0;
  std::string RepoEntity;
  GitRepoMetadata Metadata;
  std::optional<uint64_t> GitlabIntegrationID;
  std::optional<uint64_t> GhAccountID;
  /// The loaded organisation, when a caller loaded it (look-ups do not).
  std::optional<Organization> LoadedOrganization;

  static const rowstore::Table<GitRepo>& RowTable();
  /// The first of the caller's repositories matching this record's
  /// non-empty `RepoEntity`, `GhAccountID`, `GitlabIntegrationID` (and `ID`).
  errors::Status Get(const webctx::Context& ctx);
  /// The caller's repository with that id.
  errors::Status GetByID(const webctx::Context& ctx, uint64_t id);
  /// The caller's repository of that GitHub account and repository name.
  errors::Status GetGithubRepo(const webctx::Context& ctx, uint64_t gh_account_id,
                               const std::string& repo_entity);
  /// The repository of that GitHub account and repository name, in any
  /// organisation: for server code acting without a user.
  errors::Status GetGithubRepo(const SystemCaller& system, uint64_t gh_account_id,
                               const std::string& repo_entity);
  /// Writes `Metadata` to the caller's repositories matching this record's
  /// non-empty `RepoEntity`, `GhAccountID`, `GitlabIntegrationID` (and `ID`);
  /// a record with none of them is refused.
  errors::Status Update(const webctx::Context& ctx);
  /// The caller's matching repository, created (owned by the caller) only
  /// when none is found.
  errors::Status GetOrCreate(const webctx::Context& ctx);
  /// The GitHub account id in decimal, or "".
  std::string AccountID() const;
  GitRepoExternal Externalize() const;
};

struct OrganizationIntegration {
  uint64_t ID = 0;
  std::string OrganizationID;
  std::string AuthMechanism;
  std::string Category;
  IntegrationService Service;
};

struct BasicIntegrationExternal {
  uint64_t ID = 0;
  uint64_t UserID = 0;
  std::string OrganizationID;
};
struct BasicIntegration : Model {
  uint64_t UserID = 0;
  std::string OrganizationID;
  rowstore::Bytes Username, Password;

  static const rowstore::Table<BasicIntegration>& RowTable();
  BasicIntegrationExternal Externalize() const;
  OrganizationIntegration ToOrganizationIntegration(const std::string& category,
                                                    const IntegrationService& service) const;
  static errors::Result<BasicIntegration> FromJson(const std::string& text);
};

struct KubeIntegrationExternal {
  uint64_t ID = 0;
  KubeIntegrationName Mechanism;
  uint64_t UserID = 0;
  std::string OrganizationID;
};
struct KubeIntegration : Model {
  KubeIntegrationName Mechanism;
  uint64_t UserID = 0;
  std::string OrganizationID;
  rowstore::Bytes ClientCertificateData, ClientKeyData, Token, Username, Password, Kubeconfig;

  static const rowstore::Table<KubeIntegration>& RowTable();
  KubeIntegrationExternal Externalize() const;
  OrganizationIntegration ToOrganizationIntegration(const std::string& category,
                                                    const IntegrationService& service) const;
  static errors::Result<KubeIntegration> FromJson(const std::string& text);
};

struct OAuthIntegrationExternal {
  uint64_t ID = 0;
  OAuthIntegrationClient Client;
  uint64_t UserID = 0;
  std::string OrganizationID;
};
struct OAuthIntegration : Model {
  OAuthIntegrationClient Client;
  uint64_t UserID = 0;
  std::string OrganizationID;
  rowstore::Bytes ClientID, AccessToken, RefreshToken;

  static const rowstore::Table<OAuthIntegration>& RowTable();
  OAuthIntegrationExternal Externalize() const;
  OrganizationIntegration ToOrganizationIntegration(const std::string& category,
                                                    const IntegrationService& service) const;
  static errors::Result<OAuthIntegration> FromJson(const std::string& text);
};

struct OIDCIntegrationExternal {
  uint64_t ID = 0;
  OIDCIntegrationClient Client;
  uint64_t UserID = 0;
  std::string OrganizationID;
};
struct OIDCIntegration : Model {
  OIDCIntegrationClient Client;
  uint64_t UserID = 0;
  std::string OrganizationID;
  rowstore::Bytes IssuerURL, ClientID, ClientSecret, CertificateAuthorityData, IDToken,
      RefreshToken;

  static const rowstore::Table<OIDCIntegration>& RowTable();
  OIDCIntegrationExternal Externalize() const;
  OrganizationIntegration ToOrganizationIntegration(const std::string& category,
                                                    const IntegrationService& service) const;
  static errors::Result<OIDCIntegration> FromJson(const std::string& text);
};

/// One cached access token of the AWS account integration.
struct TokenCache : Model {
  timeutil::Time Expiry{};
  rowstore::Bytes Token;

  static const rowstore::Table<TokenCache>& RowTable();
  /// True when the clock's time is after `Expiry` (not at it).
  bool IsExpired(const timeutil::Clock& clock = timeutil::SystemClock()) const;
};

/// Temporary credentials as a credential provider hands them out.
struct AwsCredentialsValue {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::string Source;  ///< "AssumeRoleProvider"
  bool CanExpire = false;
  timeutil::Time Expires{};
};

/// Reads the caller's cached EKS token.
using GetTokenCacheFunc = std::function<errors::Result<TokenCache>()>;
/// Stores a new EKS token and its expiry.
using SetTokenCacheFunc = std::function<errors::Status(const std::string&, timeutil::Time)>;

/// Limits of every AWS call the rows make (connect and total time-outs,
/// tries, and the bounds of a paged listing) and the transport; the server's wiring or a test may
/// change them before the first request.
struct AwsCallSettings {
  aws::CallLimits limits;
  int max_attempts = 3;
  aws::PagingLimits paging;
  std::shared_ptr<aws::Transport> transport = aws::DefaultTransport();
};
AwsCallSettings& AwsCalls();

struct AWSIntergrationECR;

struct AWSIntegrationExternal {
  std::string ID;
  uint64_t UserID = 0;
  std::string OrganizationID;
  std::string AWSArn;
  std::string AWSRole;
};

/// The link of an organisation to its AWS account (the row and its
/// look-ups; sessions are built on it elsewhere).
struct AWSIntegration {
  std::string ID;  ///< primary key, supplied by the creator
  timeutil::Time CreatedAt{};
  timeutil::Time UpdatedAt{};
  std::optional<timeutil::Time> DeletedAt;
  std::string OrganizationID;
  std::string AWSAccountID;
  std::string AWSArn;
  std::string AWSRegion;
  rowstore::Bytes AWSClusterID, AWSAccessKeyID, AWSSecretAccessKey, AWSSessionToken;
  std::string AWSRole;
  std::string ConnectionType;
  AWSConnectionStatus Status;  ///< "disconnected" on every insert

  static const rowstore::Table<AWSIntegration>& RowTable();
  /// The first of the caller's organisation's rows (limited to `ID` when set).
  errors::Status Get(const webctx::Context& ctx);
  /// As `Get`, for `organization_id`, which must be the caller's.
  errors::Status GetFromOrganizationID(const webctx::Context& ctx,
                                       const std::string& organization_id);
  /// The first row of `organization_id` (limited to `ID` when set): for
  /// server code acting without a user.
  errors::Status GetFromOrganizationID(const SystemCaller& system,
                                       const std::string& organization_id);
  AWSIntegrationExternal Externalize() const;
  /// `AWSArn` after its last "/" (the whole ARN without one).
  std::string Username() const;
  /// `AWSAccountID` padded with "0" in front to 12 characters.
  std::string AccountID() const;
  OrganizationIntegration ToOrganizationIntegration(const std::string& category,
                                                    const IntegrationService& service) const;

  // Sessions and clients (aws_session.cc). A session is an AWS layer
  // configuration: region, static credentials, endpoints and time-outs.
  // None of these changes the row but the two populate calls.

  /// Copies the platform's own key pair and region (settings) into the row.
  void PopulateVelkoranAWSCredentails();
  /// A session on the row's keys, or, for a "connected" "admin" row, on the
  /// temporary keys of the customer's role assumed by the platform user.
  errors::Result<aws::Config> GetSession(const webctx::Context& ctx,
                                         const std::string& region) const;
  /// As `GetSession`, with temporary keys from `GenerateKeys` and the
  /// request's cancellation.
  errors::Result<aws::Config> GetSessionV2(const webctx::Context& ctx,
                                           const std::string& region) const;
  /// Temporary keys of the customer's role (the row must be "connected").
  errors::Result<AwsCredentialsValue> GenerateKeys(const webctx::Context& ctx,
                                                   const std::string& region) const;
  errors::Result<aws::Client> EKSClient(const webctx::Context& ctx,
                                        const std::string& region) const;
  errors::Result<aws::Client> EC2Client(const webctx::Context& ctx,
                                        const std::string& region) const;
  errors::Result<aws::Client> S3Client(const webctx::Context& ctx, const std::string& region) const;
  /// Fills `AWSArn` and `AWSAccountID` from STS GetCallerIdentity.
  errors::Status PopulateAWSArnAndAccountID(const webctx::Context& ctx);
  /// A bearer token of the row's EKS cluster, from the cache when it is fresh.
  errors::Result<std::string> GetBearerToken(const webctx::Context& ctx,
                                             const GetTokenCacheFunc& read,
                                             const SetTokenCacheFunc& write) const;

  // EKS access (aws_kube.cc).

  /// A controller of the EKS cluster `cluster` in `region`: the cluster's
  /// endpoint and authority from DescribeCluster, an EKS bearer token
  /// (renewed before it expires), clients through the wiring's transport
  /// wrapper, and a one-cluster kubeconfig named by the cluster's ARN. A
  /// role-assuming row that still holds stored keys first maps its role in
  /// the cluster's aws-auth ConfigMap.
  errors::Result<std::shared_ptr<kube::kubernetes_client::IKubeController>> NewKubeController(
      const webctx::Context& ctx, const std::string& cluster, const std::string& region) const;
  /// Maps the row's role to "system:masters" in the "aws-auth" ConfigMap of
  /// "kube-system", connecting with the stored keys; entries and keys it does
  /// not own stay as they are, and the ConfigMap is written only when the
  /// role was missing. Keys that cannot reach the cluster skip the step.
  errors::Status AddIAMRoleToAWSAuthConfigMap(const webctx::Context& ctx,
                                              const std::string& cluster,
                                              const std::string& region) const;

  // EKS inventory (aws_eks.cc).
  errors::Result<std::vector<DescribeClusterOutput>> DescribeAllClustersInRegion(
      const webctx::Context& ctx, const std::string& region) const;
  errors::Result<std::optional<std::vector<Json>>> DescribeAllNodegroupsForCluster(
      const webctx::Context& ctx, const std::string& cluster, const std::string& region) const;
  /// "AL2_x86_64", "AL2_x86_64_GPU", "AL2_ARM_64" or nothing for the type.
  errors::Result<std::optional<std::string>> GetAMITypeForInstance(
      const webctx::Context& ctx, const std::string& region,
      const std::string& instance_type) const;
  errors::Result<Json> DescribeAvailabilityZones(const webctx::Context& ctx,
                                                 const std::string& region) const;

  // Regional fan-outs (aws_fanout.cc): one task per region of the fixed list.
  std::vector<DescribeClusterOutput> DescribeAllClusters(const webctx::Context& ctx) const;
  void DescribeAllClustersAndFilterByEnv(const webctx::Context& ctx, AwsResources& res,
                                         const std::string& environment) const;
  errors::Result<std::vector<BucketsInRegion>> ListBucketsInEnvironment(
      const webctx::Context& ctx, const std::string& environment) const;
  errors::Result<BucketsInRegion> ListBucketWithEnvironmentInRegion(
      const webctx::Context& ctx, const std::string& environment, const std::string& region) const;
  errors::Result<BucketsInRegion> ListBucketsWithTagInRegion(const webctx::Context& ctx,
                                                             const std::string& region,
                                                             const std::string& key,
                                                             const std::string& value) const;
  errors::Result<Json> DescribeRDSInstances(const webctx::Context& ctx,
                                            const std::string& region) const;
  void DescribeRDSInstancesForAllRegion(const webctx::Context& ctx, AwsResources& res) const;
  void DescribeRDSInstancesForAllRegionAndFilter(const webctx::Context& ctx, AwsResources& res,
                                                 const std::string& environment) const;
  errors::Result<Json> DescribeAuroraInstances(const webctx::Context& ctx,
                                               const std::string& region) const;
  void DescribeAuroraInstancesForAllRegion(const webctx::Context& ctx, AwsResources& res) const;
  void DescribeAuroraInstancesForAllRegionAndFilter(const webctx::Context& ctx, AwsResources& res,
                                                    const std::string& environment) const;
  errors::Result<std::vector<DescribeElasticacheCluster>> DescribeElasticacheClusters(
      const webctx::Context& ctx, const std::string& region) const;
  void DescribeElasticacheClustersInAllRegion(const webctx::Context& ctx, AwsResources& res) const;
  void DescribeElasticacheClustersForAllRegionAndFilter(const webctx::Context& ctx,
                                                        AwsResources& res,
                                                        const std::string& environment) const;
  errors::Result<std::vector<Elasticsearch>> DescribeElasticsearch(const webctx::Context& ctx,
                                                                   const std::string& region) const;
  void DescribeElasticsearchInAllRegion(const webctx::Context& ctx, AwsResources& res) const;
  void DescribeElasticsearchForAllRegionAndFilter(const webctx::Context& ctx, AwsResources& res,
                                                  const std::string& environment) const;

  // DocumentDB, peering, MSK and VPC queries (aws_network.cc).
  errors::Result<std::optional<std::vector<DocumentDb>>> DocumentDBListInstances(
      const webctx::Context& ctx, const std::string& region) const;
  void DocumentDBListInstancesForAllRegions(const webctx::Context& ctx, AwsResources& res) const;
  void DocumentDbDescribeInAllRegionsAndFilteredByEnv(const webctx::Context& ctx, AwsResources& res,
                                                      const std::string& environment) const;
  errors::Result<std::optional<std::vector<MongoDBAtlasVPCPeeringConnection>>>
  MongoDBVpcPeeringList(const webctx::Context& ctx, const std::string& region) const;
  void MongoDBVpcPeeringListForAllRegions(const webctx::Context& ctx, AwsResources& res) const;
  void MongoDBVpcPeeringListInAllRegionsAndFilteredByEnv(const webctx::Context& ctx,
                                                         AwsResources& res,
                                                         const std::string& environment) const;
  errors::Result<std::vector<Msk>> KafkaListClusters(const webctx::Context& ctx,
                                                     const std::string& region) const;
  void KafkaListClustersForAllRegions(const webctx::Context& ctx, AwsResources& res) const;
  void KafkaListClustersInAllRegionsAndFilteredByEnv(const webctx::Context& ctx, AwsResources& res,
                                                     const std::string& environment) const;
  errors::Result<Json> DescribeExistingVpcs(const webctx::Context& ctx,
                                            const std::string& region) const;
  errors::Result<Json> DescribeVpcSecurityGroups(const webctx::Context& ctx,
                                                 const std::string& region,
                                                 const std::string& vpc_id) const;
  errors::Result<Json> DescribeVpcSubnets(const webctx::Context& ctx, const std::string& region,
                                          const std::string& vpc_id) const;

  // Database and search catalogues (aws_catalogues.cc). Listings read every
  // page.

  /// The region's reserved-node offerings of `product_description` (exact),
  /// the first of each node type, sorted by node type.
  errors::Result<ElasticacheInstanceTypeInfoList> ElasticacheListInstanceTypes(
      const webctx::Context& ctx, const std::string& region,
      const std::string& product_description) const;
  /// The instance types of an Elasticsearch version, in the service's order.
  errors::Result<std::vector<ElasticsearchInstanceType>> ElasticsearchInstanceTypes(
      const webctx::Context& ctx, const std::string& region, const std::string& version) const;
  /// The orderable "docdb" instance options of the input's engine version and
  /// VPC flag (both always sent); on failure with the options read so far.
  Partial<DocumentDBListInstanceClassesOutput> DocumentDBListInstanceClasses(
      const webctx::Context& ctx, const DocumentDBListInstancesInput& input) const;
  /// RDS engine versions for the caller's DescribeDBEngineVersions input, as
  /// given; no list when there are none. Runs to the end even when the
  /// request is gone.
  Partial<std::optional<AuroraEngineVersions>> AuroraListAllowedEngineVersions(
      const webctx::Context& ctx, const std::string& region, const Json& input) const;
  /// Orderable RDS instance options for the caller's
  /// DescribeOrderableDBInstanceOptions input; an unset "Vpc" becomes true in
  /// the caller's input. Runs to the end even when the request is gone.
  Partial<OrderableDBInstanceOptions> RDSListAllowedInstanceTypes(const webctx::Context& ctx,
                                                                  const std::string& region,
                                                                  Json& input) const;
  /// Opens a session for the region and gives nothing back: there is no
  /// storage-type catalogue yet.
  void RDSListAllowedStorageTypes(const webctx::Context& ctx, const std::string& region) const;

  // Compute and Kafka catalogues (aws_catalogues.cc).

  /// The region's x86 instance types with at least 1536 MiB and 2 vCPUs, in
  /// the service's order; no list when none qualifies.
  errors::Result<std::optional<EKSInstanceTypes>> EKSListAllowedInstanceTypes(
      const webctx::Context& ctx, const std::string& region) const;
  /// The nine broker instance types (no service is asked; `region` unused).
  std::vector<::models::KafkaListSupportedInstanceTypes> KafkaListSupportedInstanceTypes(
      const webctx::Context& ctx, const std::string& region) const;
  /// MSK's Kafka versions but the deprecated ones, the service's last first,
  /// the recommended one marked; on failure with the versions read so far.
  Partial<std::vector<KafkaListVersionsOutput>> KafkaListVersions(const webctx::Context& ctx,
                                                                  const std::string& region) const;
  /// Zones, broker types and versions together. No output only when the
  /// zones cannot be read; a versions failure comes with the output.
  Partial<std::optional<KafkaAllowedConfigurationOutput>> KafkaAllowedConfiguration(
      const webctx::Context& ctx, const std::string& region) const;

  // Load-balancer clean-up and container repositories (aws_cleanup.cc).

  /// Deletes, one task each, the region's classic load balancers that carry
  /// `tag_key` with the value "true"; the delete answers of those deleted
  /// (no list when none). Failed deletions are logged, not returned; a
  /// region without balancers is no failure.
  errors::Result<std::optional<std::vector<Json>>> DeleteElbs(const webctx::Context& ctx,
                                                              const std::string& region,
                                                              const std::string& tag_key) const;
  /// As `DeleteElbs`, for application and network load balancers.
  errors::Result<std::optional<std::vector<Json>>> DeleteElbsV2(const webctx::Context& ctx,
                                                                const std::string& region,
                                                                const std::string& tag_key) const;
  /// A container-repository handle on the region's session.
  errors::Result<AWSIntergrationECR> NewECR(const webctx::Context& ctx,
                                            const std::string& region) const;

  // Serverless template (aws_sam.cc).

  /// Fills the input's defaults (in place), finds the environment's VPC, its
  /// private subnets and default security group, and builds the SAM template
  /// of the Lambda function with its sorted compact JSON and its YAML.
  errors::Result<types::SamConfigOutput> SamConfigForLambda(
      const webctx::Context& ctx, types::SamConfigForLambdaInput& input) const;
};

/// ECR calls bound to a row, a region and the request that made them.
struct AWSIntergrationECR {
  const webctx::Context* Ctx = nullptr;  ///< must outlive the handle
  std::string Region;
  const ::models::AWSIntegration* AWSIntegration = nullptr;
  aws::Client Ecr;

  /// Creates the repository `name` with the service's defaults; the
  /// service's answer or error as it came.
  errors::Result<Json> CreateRepository(const std::string& name) const;
};

/// Cluster entries whose cluster carries the environment tag with "true".
std::optional<std::vector<DescribeClusterOutput>> FilterClustersByEnvironment(
    const std::vector<DescribeClusterOutput>& list, const std::string& environment);
/// Cluster entries whose cluster is named `name` exactly.
std::optional<std::vector<DescribeClusterOutput>> FilterClustersByName(
    const std::vector<DescribeClusterOutput>& list, const std::string& name);

// The JSON forms that go out (every key always present).
std::string ToJson(const UserExternal& e);
std::string ToJson(const RoleExternal& e);
std::string ToJson(const GitRepoExternal& e);
std::string ToJson(const BasicIntegrationExternal& e);
std::string ToJson(const KubeIntegrationExternal& e);
std::string ToJson(const OAuthIntegrationExternal& e);
std::string ToJson(const OIDCIntegrationExternal& e);
std::string ToJson(const OrganizationIntegration& e);
std::string ToJson(const AWSIntegrationExternal& e);

}  // namespace models

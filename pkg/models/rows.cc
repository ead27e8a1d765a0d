/*
 * Maps the program's row types to database tables, loads and writes them, and turns them to and
 * from JSON. The store reads a row type's columns from its static RowTable, and a lookup fills the
 * object it is called on. Lookups taking a webctx::Context get the caller's claims first and
 * narrow the query by them, while the SystemCaller overloads query across organisations. For
 * output, Externalize or ToOrganizationIntegration copies a row into a plain struct without its
 * credentials, and ToJson prints that struct. For input, the integrations' FromJson builds a new
 * row through JsonInput and leaves its ID alone.
 */
#include "pkg/models/rows.h"

#include "pkg/basic/names.h"
#include "pkg/logger/logger.h"
#include "pkg/models/errors.h"
#include "pkg/models/lookups.h"
#include "repkg/db/model.h"

namespace models {
namespace {

using rowstore::kCreatedAt;
using rowstore::kDefault;
using rowstore::kDeletedAt;
using rowstore::kPrimaryKey;
using rowstore::kUpdatedAt;

// A table of a row built on `Model`, with its four base columns.
template <class T>
rowstore::Table<T>& ModelTable(std::string name) {
  // The table is allocated once and kept for the life of the process, because the RowTable
  // functions hold a static pointer to it and hand out references.
  auto* t = new rowstore::Table<T>(std::move(name));
  // These are pointers to members of Model, so T has to derive from it. Col changes the table in
  // place, which is why its result can be dropped here.
  t->Col("id", &Model::ID, kPrimaryKey | rowstore::kAutoIncrement)
      .Col("created_at", &Model::CreatedAt, kCreatedAt)
      .Col("updated_at", &Model::UpdatedAt, kUpdatedAt)
      .Col("deleted_at", &Model::DeletedAt, kDeletedAt);
  return *t;
}

// Adds the two owner columns to a table whose row has UserID and OrganizationID members. It
// returns the table, so more columns can be chained after it; the nesting in a RowTable decides
// where the owner columns fall in the column order.
template <class T>
rowstore::Table<T>& WithOwner(rowstore::Table<T>& t) {
  return t.Col("user_id", &T::UserID).Col("organization_id", &T::OrganizationID);
}

// Shared by the ToOrganizationIntegration methods, each of which passes its own mechanism name.
// The struct is filled by position, so the argument order here must follow its field order;
// swapping two strings would still compile.
OrganizationIntegration MakeIntegration(uint64_t id, const std::string& org,
                                        const std::string& mechanism, const std::string& category,
                                        const IntegrationService& service) {
  return OrganizationIntegration{id, org, mechanism, category, service};
}

// Reads a JSON input object's text and byte fields.
class JsonInput {
 public:
  // With exceptions turned off, malformed text gives a discarded value instead of throwing, and
  // ok() reports it. The parentheses matter: braces could wrap the parsed value in a one-element
  // array.
  explicit JsonInput(const std::string& text) : j_(nlohmann::json::parse(text, nullptr, false)) {}
  // Valid JSON is not enough. The text [1] parses, but it is an array, so it is refused like
  // broken text.
  bool ok() const { return !j_.is_discarded() && j_.is_object(); }
  // A missing key, a null or a value of another type leaves out as it was, so the caller's default
  // stands and no error is raised.
  void Text(const char* key, std::string& out) const {
    if (auto it = j_.find(key); it != j_.end() && it->is_string()) out = it->get<std::string>();
  }
  // The parser stores non-negative integers as unsigned, so 7 is taken, while -1, 1.5 and the
  // string "7" leave out unchanged.
  void Number(const char* key, uint64_t& out) const {
    if (auto it = j_.find(key); it != j_.end() && it->is_number_unsigned()) {
      out = it->get<uint64_t>();
    }
  }
  // Stores the characters of the JSON string as they are; no base64 or other decoding takes place.
  void Bytes(const char* key, rowstore::Bytes& out) const {
    if (auto it = j_.find(key); it != j_.end() && it->is_string())
      out.data = it->get<std::string>();
  }

 private:
  nlohmann::json j_;
};

// Returned by the FromJson functions both for text that does not parse and for JSON that is not an
// object.
const errors::Error ErrNotJsonObject("the integration is not a JSON object");

// The first row matching `db`'s conditions within the caller's organisation.
template <class T>
errors::Status FirstOfCaller(const webctx::Context& ctx, rowstore::DB db, T& row) {
  // Without valid claims the function returns before any query runs, and row is left untouched.
  auto claims = CallerClaims(ctx);
  if (!claims) return claims.error();
  // The organisation comes from the claims and not from row, so a value already in
  // row.OrganizationID cannot widen the search.
  return db.Where("organization_id = ?", {(*claims)->OrgID}).First(row);
}

// The conditions a git repository record names by its non-empty fields.
rowstore::DB GitRepoConditions(const GitRepo& r, bool* any) {
  rowstore::DB db = repkg::db::ServerDB();
  *any = false;
  // The comma joins both assignments into the single statement under the if, so any becomes true
  // exactly when a condition is added. Splitting them needs braces.
  if (!r.RepoEntity.empty()) db = db.Where("repo_entity = ?", {r.RepoEntity}), *any = true;
  // The optional is tested for presence and not for its value: a stored 0 still adds a condition,
  // and an unset one adds none.
  if (r.GhAccountID) db = db.Where("gh_account_id = ?", {*r.GhAccountID}), *any = true;
  if (r.GitlabIntegrationID) {
    db = db.Where("gitlab_integration_id = ?", {*r.GitlabIntegrationID}), *any = true;
  }
  if (r.ID != 0) *any = true;  // the store limits by the key
  return db;
}

}  // namespace

// ---- Organization ----

const rowstore::Table<Organization>& Organization::RowTable() {
  // The static is initialised once, on the first call, and C++ makes that safe between threads.
  // The key here is the text organization_id, so the table is built by hand and not with
  // ModelTable, which adds a numeric id.
  static const auto* t = &(*new rowstore::Table<Organization>("organizations"))
                              .Col("organization_id", &Organization::OrganizationID, kPrimaryKey)
                              .Col("created_at", &Organization::CreatedAt, kCreatedAt)
                              .Col("updated_at", &Organization::UpdatedAt, kUpdatedAt)
                              .Col("deleted_at", &Organization::DeletedAt, kDeletedAt)
                              .Col("name", &Organization::Name)
                              .Col("tenant_id", &Organization::TenantID)
                              .Col("owner_id", &Organization::OwnerID)
                              .Col("first_run", &Organization::FirstRun, kDefault)
                              .Col("tf_password", &Organization::TfPassword)
                              .Col("github_installation_id", &Organization::GithubInstallationID)
                              .Col("github_repo_id", &Organization::GithubRepoID)
                              .Col("github_repo_name", &Organization::GithubRepoName)
                              .Col("github_repo_owner", &Organization::GithubRepoOwner)
                              .Col("aws_integration_id", &Organization::AWSIntegrationID)
                              .BeforeCreate([](Organization& o) {
                                // An id set by the caller before the create is kept; a new one is
                                // made only for an empty field.
                                if (o.OrganizationID.empty()) o.OrganizationID = NewResourceId();
                                return errors::Ok();
                              });
  return *t;
}

// Adds no condition of its own, since the caller's organisation id is this table's key and so
// picks the row.
errors::Status Organization::Get(const webctx::Context& ctx) {
  return FirstOfCaller(ctx, repkg::db::ServerDB(), *this);
}

// Drops the hyphens from the id and keeps the other characters in order: "ab-12-cd" becomes
// "ab12cd". An empty id gives an empty string.
std::string Organization::GetInternalContext() const {
  std::string out;
  for (char c : OrganizationID) {
    if (c != '-') out += c;
  }
  return out;
}

// ---- User, Role ----

const rowstore::Table<User>& User::RowTable() {
  static const auto* t = &ModelTable<User>("users")
                              .Col("email", &User::Email)
                              .Col("name", &User::Name)
                              .Col("frontegg_user_id", &User::FronteggUserID);
  return *t;
}

errors::Status User::Get(const webctx::Context& ctx) {
  // The row is found by user id, and this table has no organization_id column, so claims without
  // an organisation are accepted and FirstOfCaller is not used.
  auto claims = CallerClaims(ctx, /*need_org=*/false);
  if (!claims) return claims.error();
  return repkg::db::ServerDB().Where("id = ?", {(*claims)->UserID}).First(*this);
}

// Name and FronteggUserID stay behind; add a field here and in ToJson if it must reach the client.
UserExternal User::Externalize() const { return {ID, Email}; }

const rowstore::Table<Role>& Role::RowTable() {
  static const auto* t = &ModelTable<Role>("roles")
                              .Col("kind", &Role::Kind)
                              .Col("user_id", &Role::UserID)
                              .Col("organization_id", &Role::OrganizationID);
  return *t;
}

RoleExternal Role::Externalize() const { return {ID, Kind, UserID, OrganizationID}; }

// ---- Environment ----

const rowstore::Table<Environment>& Environment::RowTable() {
  static const auto* t = &ModelTable<Environment>("environments")
                              .Col("region", &Environment::Region)
                              .Col("name", &Environment::Name)
                              .Col("vpc", &Environment::VPC)
                              .Col("uid", &Environment::UID)
                              .Col("organization_id", &Environment::OrganizationID)
                              .Col("tf_configs", &Environment::TFConfigs)
                              .Col("status", &Environment::Status)
                              .Col("is_setup", &Environment::IsSetup, kDefault)
                              .Col("cloud_provider", &Environment::CloudProvider)
                              .Col("cloud_integration_id", &Environment::CloudIntegrationID)
                              .BeforeSave([](Environment& e) {
                                // The result of the name check is handed back as the hook's own
                                // status, so the store learns of a bad name from it.
                                return basic::CheckIfNameIsValidAndReturnError(e.Name);
                              });
  return *t;
}

// ID must be set on the object before the call, as it serves as the search value and the same
// object then receives the row.
errors::Status Environment::GetByID(const webctx::Context& ctx) {
  return FirstOfCaller(ctx, repkg::db::ServerDB().Where("id = ?", {ID}), *this);
}

// Set Name and Region first. Both are compared as they stand: an empty one is matched as an empty
// string, not skipped as GitRepoConditions does.
errors::Status Environment::GetByNameAndRegion(const webctx::Context& ctx) {
  return FirstOfCaller(ctx, repkg::db::ServerDB().Where("name = ? and region = ?", {Name, Region}),
                       *this);
}

// ---- GitRepo ----

errors::Result<std::string> GitRepoMetadata::Value() const {
  // The ordered type keeps the keys in the order they are written, so equal metadata gives equal
  // text. The github and gitlab branches are both written, whichever provider is in use.
  nlohmann::ordered_json j;
  j["git_config"]["provider"] = git_config.provider;
  j["git_config"]["github"]["repository"] = git_config.github.repository;
  j["git_config"]["gitlab"]["repository"] = git_config.gitlab.repository;
  return j.dump();
}

// Reads back what Value writes. Missing parts are tolerated and keep their defaults, whereas a
// value of another kind or broken JSON is an error.
errors::Status GitRepoMetadata::Scan(const rowstore::DbValue& v) {
  if (v.kind != rowstore::DbValue::Kind::kBytes) {
    return errors::Error("Failed to unmarshal JSONB value:" + v.ToString());
  }
  auto j = nlohmann::json::parse(v.data, nullptr, false);
  if (j.is_discarded()) return errors::Error("invalid JSON in the git repository metadata");
  // Filled on the side and moved into place at the end, so the error returns above leave the
  // current metadata as it was. It also starts from defaults, so old values do not survive when
  // the JSON lacks them.
  GitRepoMetadata m;
  if (auto c = j.find("git_config"); c != j.end() && c->is_object()) {
    if (auto p = c->find("provider"); p != c->end() && p->is_string()) {
      m.git_config.provider = p->get<std::string>();
    }
    // Runs the same reading for both providers, pairing each key with the field it fills. The two
    // fields need the same type, or the braced list would not compile.
    for (auto [key, out] :
         {std::pair{"github", &m.git_config.github}, std::pair{"gitlab", &m.git_config.gitlab}}) {
      if (auto g = c->find(key); g != c->end() && g->is_object()) {
        if (auto r = g->find("repository"); r != g->end()) out->repository = *r;
      }
    }
  }
  *this = std::move(m);
  return errors::Ok();
}

const rowstore::Table<GitRepo>& GitRepo::RowTable() {
  static const auto* t = &ModelTable<GitRepo>("git_repos")
                              .Col("organization_id", &GitRepo::OrganizationID)
                              .Col("user_id", &GitRepo::UserID)
                              .Col("repo_entity", &GitRepo::RepoEntity)
                              .Col("metadata", &GitRepo::Metadata)
                              .Col("gitlab_integration_id", &GitRepo::GitlabIntegrationID)
                              .Col("gh_account_id", &GitRepo::GhAccountID);
  return *t;
}

// Searches by whichever fields are set on the object. The any flag is not consulted: with no field
// set, the organisation condition added by FirstOfCaller still applies, and the result is a first
// row of that organisation.
errors::Status GitRepo::Get(const webctx::Context& ctx) {
  bool any = false;
  return FirstOfCaller(ctx, GitRepoConditions(*this, &any), *this);
}

errors::Status GitRepo::GetByID(const webctx::Context& ctx, uint64_t id) {
  return FirstOfCaller(ctx, repkg::db::ServerDB().Where("id = ?", {id}), *this);
}

errors::Status GitRepo::GetGithubRepo(const webctx::Context& ctx, uint64_t gh_account_id,
                                      const std::string& repo_entity) {
  return FirstOfCaller(ctx,
                       repkg::db::ServerDB().Where("gh_account_id = ? and repo_entity = ?",
                                                   {gh_account_id, repo_entity}),
                       *this);
}

// The unnamed SystemCaller argument serves only to select this overload. No claims are read and no
// organisation condition is added, so the pair of account and repository name alone decides the
// match.
errors::Status GitRepo::GetGithubRepo(const SystemCaller&, uint64_t gh_account_id,
                                      const std::string& repo_entity) {
  return repkg::db::ServerDB()
      .Where("gh_account_id = ? and repo_entity = ?", {gh_account_id, repo_entity})
      .First(*this);
}

errors::Status GitRepo::Update(const webctx::Context& ctx) {
  auto claims = CallerClaims(ctx);
  if (!claims) return claims.error();
  bool any = false;
  rowstore::DB db = GitRepoConditions(*this, &any);
  // Without a condition the write would reach every repository.
  if (!any) return errors::Error("refusing to update git repos without a condition");
  // The organisation is added after the check on any, which therefore judges only the conditions
  // taken from the record itself. Of the fields, just metadata is written; changes to others in
  // memory are not saved by this call.
  auto n = db.Where("organization_id = ?", {(*claims)->OrgID}).UpdateColumn(*this, "metadata");
  if (!n) return n.error();
  return errors::Ok();
}

// Looks for the repository by the fields set on the object and inserts the object if none is
// found. On success the object holds the found or the new row.
errors::Status GitRepo::GetOrCreate(const webctx::Context& ctx) {
  auto claims = CallerClaims(ctx);
  if (!claims) return claims.error();
  // Set from the claims before the lookup, so a row created below belongs to the caller's
  // organisation whatever the field held.
  OrganizationID = (*claims)->OrgID;
  // Together with the next check this demands exactly one of the two ids, which also means the
  // lookup has at least one condition. With GhAccountID 7 and RepoEntity "a/b" it searches by both
  // and by the organisation.
  if (GitlabIntegrationID && GhAccountID) {
    return errors::Error("cannot create a git repo with both gitlab and github enabled");
  }
  if (!GitlabIntegrationID && !GhAccountID) {
    return errors::Error("cannot create a git repo with neither gitlab nor github enabled");
  }
  auto found = Get(ctx);
  if (!found.ok()) {
    // Only a missing row is created; any other failure would make a duplicate.
    if (!rowstore::IsNotFound(found.error())) return found;
    logger::Log().Debug("Git repo not found, creating a new one");
    // Set only when creating, so a repository that already exists keeps the user stored in its
    // row.
    UserID = (*claims)->UserID;
    auto created = repkg::db::ServerDB().Create(*this);
    if (!created) {
      logger::Log().Error("Failed to create git repo in db. Err: {}", created.error().Message());
      return created.error();
    }
  }
  logger::Log().Debug("Git repo found, returning");
  return errors::Ok();
}

// An unset account gives an empty string, which differs from the "0" of an account id that is set
// to zero.
std::string GitRepo::AccountID() const { return GhAccountID ? std::to_string(*GhAccountID) : ""; }

GitRepoExternal GitRepo::Externalize() const {
  // The organisation id is read from the loaded organisation and not from the OrganizationID
  // column, so it is empty unless LoadedOrganization has been filled.
  return {ID, LoadedOrganization ? LoadedOrganization->OrganizationID : "", RepoEntity, "github"};
}

// ---- Integrations ----

const rowstore::Table<BasicIntegration>& BasicIntegration::RowTable() {
  static const auto* t = &WithOwner(ModelTable<BasicIntegration>("basic_integrations"))
                              .Col("username", &BasicIntegration::Username)
                              .Col("password", &BasicIntegration::Password);
  return *t;
}
BasicIntegrationExternal BasicIntegration::Externalize() const {
  return {ID, UserID, OrganizationID};
}
OrganizationIntegration BasicIntegration::ToOrganizationIntegration(
    const std::string& category, const IntegrationService& service) const {
  // Integrations of different kinds live in separate tables and may share an id, so an id needs
  // the mechanism name beside it to point to one row.
  return MakeIntegration(ID, OrganizationID, "basic", category, service);
}
// Only the listed keys are read; others are ignored, and an absent one leaves its field at the
// default. The caller gets an unsaved row.
errors::Result<BasicIntegration> BasicIntegration::FromJson(const std::string& text) {
  JsonInput in(text);
  if (!in.ok()) return ErrNotJsonObject;
  BasicIntegration r;
  in.Number("user_id", r.UserID);
  in.Text("organization_id", r.OrganizationID);
  in.Bytes("username", r.Username);
  in.Bytes("password", r.Password);
  return r;
}

const rowstore::Table<KubeIntegration>& KubeIntegration::RowTable() {
  static const auto* t =
      &WithOwner(ModelTable<KubeIntegration>("kube_integrations")
                     .Col("mechanism", &KubeIntegration::Mechanism))
           .Col("client_certificate_data", &KubeIntegration::ClientCertificateData)
           .Col("client_key_data", &KubeIntegration::ClientKeyData)
           .Col("token", &KubeIntegration::Token)
           .Col("username", &KubeIntegration::Username)
           .Col("password", &KubeIntegration::Password)
           .Col("kubeconfig", &KubeIntegration::Kubeconfig);
  return *t;
}
// The certificate, key, token, password and kubeconfig are left out, so the result can be printed
// by ToJson without them.
KubeIntegrationExternal KubeIntegration::Externalize() const {
  return {ID, Mechanism, UserID, OrganizationID};
}
OrganizationIntegration KubeIntegration::ToOrganizationIntegration(
    const std::string& category, const IntegrationService& service) const {
  return MakeIntegration(ID, OrganizationID, "kube", category, service);
}
errors::Result<KubeIntegration> KubeIntegration::FromJson(const std::string& text) {
  JsonInput in(text);
  if (!in.ok()) return ErrNotJsonObject;
  KubeIntegration r;
  in.Text("mechanism", r.Mechanism);
  in.Number("user_id", r.UserID);
  in.Text("organization_id", r.OrganizationID);
  // The credential keys use hyphens in JSON but underscores in the table, while user_id and
  // organization_id use underscores in both. A key that does not match is skipped silently, so a
  // wrong spelling shows up as an empty field.
  in.Bytes("client-certificate-data", r.ClientCertificateData);
  in.Bytes("client-key-data", r.ClientKeyData);
  in.Bytes("token", r.Token);
  in.Bytes("username", r.Username);
  in.Bytes("password", r.Password);
  in.Bytes("kubeconfig", r.Kubeconfig);
  return r;
}

const rowstore::Table<OAuthIntegration>& OAuthIntegration::RowTable() {
  // WithOwner wraps the table after client is added, so the column order is the base columns,
  // client, the two owner columns and then the tokens.
  static const auto* t = &WithOwner(ModelTable<OAuthIntegration>("o_auth_integrations")
                                        .Col("client", &OAuthIntegration::Client))
                              .Col("client_id", &OAuthIntegration::ClientID)
                              .Col("access_token", &OAuthIntegration::AccessToken)
                              .Col("refresh_token", &OAuthIntegration::RefreshToken);
  return *t;
}
OAuthIntegrationExternal OAuthIntegration::Externalize() const {
  return {ID, Client, UserID, OrganizationID};
}
OrganizationIntegration OAuthIntegration::ToOrganizationIntegration(
    const std::string& category, const IntegrationService& service) const {
  return MakeIntegration(ID, OrganizationID, "oauth", category, service);
}
errors::Result<OAuthIntegration> OAuthIntegration::FromJson(const std::string& text) {
  JsonInput in(text);
  if (!in.ok()) return ErrNotJsonObject;
  OAuthIntegration r;
  in.Text("client", r.Client);
  in.Number("user_id", r.UserID);
  in.Text("organization_id", r.OrganizationID);
  in.Bytes("client-id", r.ClientID);
  in.Bytes("access-token", r.AccessToken);
  in.Bytes("refresh-token", r.RefreshToken);
  return r;
}

const rowstore::Table<OIDCIntegration>& OIDCIntegration::RowTable() {
  static const auto* t =
      &WithOwner(
           ModelTable<OIDCIntegration>("oidc_integrations").Col("client", &OIDCIntegration::Client))
           .Col("issuer_url", &OIDCIntegration::IssuerURL)
           .Col("client_id", &OIDCIntegration::ClientID)
           .Col("client_secret", &OIDCIntegration::ClientSecret)
           .Col("certificate_authority_data", &OIDCIntegration::CertificateAuthorityData)
           .Col("id_token", &OIDCIntegration::IDToken)
           .Col("refresh_token", &OIDCIntegration::RefreshToken);
  return *t;
}
OIDCIntegrationExternal OIDCIntegration::Externalize() const {
  return {ID, Client, UserID, OrganizationID};
}
OrganizationIntegration OIDCIntegration::ToOrganizationIntegration(
    const std::string& category, const IntegrationService& service) const {
  return MakeIntegration(ID, OrganizationID, "oidc", category, service);
}
errors::Result<OIDCIntegration> OIDCIntegration::FromJson(const std::string& text) {
  JsonInput in(text);
  if (!in.ok()) return ErrNotJsonObject;
  OIDCIntegration r;
  in.Text("client", r.Client);
  in.Number("user_id", r.UserID);
  in.Text("organization_id", r.OrganizationID);
  // This key and the certificate authority one carry an idp- prefix that their columns, issuer_url
  // and certificate_authority_data, do not have.
  in.Bytes("idp-issuer-url", r.IssuerURL);
  in.Bytes("client-id", r.ClientID);
  in.Bytes("client-secret", r.ClientSecret);
  in.Bytes("idp-certificate-authority-data", r.CertificateAuthorityData);
  in.Bytes("id-token", r.IDToken);
  in.Bytes("refresh-token", r.RefreshToken);
  return r;
}

// ---- TokenCache ----

const rowstore::Table<TokenCache>& TokenCache::RowTable() {
  static const auto* t = &ModelTable<TokenCache>("token_caches")
                              .Col("expiry", &TokenCache::Expiry)
                              .Col("token", &TokenCache::Token);
  return *t;
}

// The comparison is strict: with an expiry of 100, the token is still valid at 100 and expired at
// 101. The clock is passed in, so the caller controls the time used.
bool TokenCache::IsExpired(const timeutil::Clock& clock) const { return clock.Now() > Expiry; }

// ---- AWSIntegration ----

const rowstore::Table<AWSIntegration>& AWSIntegration::RowTable() {
  // Built without ModelTable: the id is a primary key but lacks the auto-increment flag, and the
  // hook below does not fill it.
  static const auto* t = &(*new rowstore::Table<AWSIntegration>("aws_integrations"))
                              .Col("id", &AWSIntegration::ID, kPrimaryKey)
                              .Col("created_at", &AWSIntegration::CreatedAt, kCreatedAt)
                              .Col("updated_at", &AWSIntegration::UpdatedAt, kUpdatedAt)
                              .Col("deleted_at", &AWSIntegration::DeletedAt, kDeletedAt)
                              .Col("organization_id", &AWSIntegration::OrganizationID)
                              .Col("aws_account_id", &AWSIntegration::AWSAccountID)
                              .Col("aws_arn", &AWSIntegration::AWSArn)
                              .Col("aws_region", &AWSIntegration::AWSRegion)
                              .Col("aws_cluster_id", &AWSIntegration::AWSClusterID)
                              .Col("aws_access_key_id", &AWSIntegration::AWSAccessKeyID)
                              .Col("aws_secret_access_key", &AWSIntegration::AWSSecretAccessKey)
                              .Col("aws_session_token", &AWSIntegration::AWSSessionToken)
                              .Col("aws_role", &AWSIntegration::AWSRole)
                              .Col("connection_type", &AWSIntegration::ConnectionType)
                              .Col("status", &AWSIntegration::Status)
                              .BeforeCreate([](AWSIntegration& a) {
                                // Unlike the organisation's hook, this one overwrites whatever the
                                // caller set, so each new row starts as disconnected.
                                a.Status = "disconnected";
                                return errors::Ok();
                              });
  return *t;
}

errors::Status AWSIntegration::Get(const webctx::Context& ctx) {
  return FirstOfCaller(ctx, repkg::db::ServerDB(), *this);
}

errors::Status AWSIntegration::GetFromOrganizationID(const webctx::Context& ctx,
                                                     const std::string& organization_id) {
  auto claims = CallerClaims(ctx);
  if (!claims) return claims.error();
  // Refuses another organisation's id before any query. Once the two are equal, Get can filter by
  // the claims and still return the requested organisation's row.
  if ((*claims)->OrgID != organization_id) return ErrOtherOrganization;
  return Get(ctx);
}

errors::Status AWSIntegration::GetFromOrganizationID(const SystemCaller&,
                                                     const std::string& organization_id) {
  return repkg::db::ServerDB().Where("organization_id = ?", {organization_id}).First(*this);
}

AWSIntegrationExternal AWSIntegration::Externalize() const {
  // The row has no user column, so the user id is given as 0. The access key, secret and session
  // token are not copied.
  return {ID, 0, OrganizationID, AWSArn, AWSRole};
}

// Takes the part after the last slash: an ARN ending in "user/dev/ana" gives "ana". With no slash
// the whole ARN comes back, and with a slash at the end the result is empty.
std::string AWSIntegration::Username() const {
  auto slash = AWSArn.rfind('/');
  return slash == std::string::npos ? AWSArn : AWSArn.substr(slash + 1);
}

std::string AWSIntegration::AccountID() const {
  // This return also guards the subtraction below, which is unsigned: for 13 characters, 12 - 13
  // would wrap to a huge count.
  if (AWSAccountID.size() >= 12) return AWSAccountID;
  // Puts back leading zeros up to 12 characters: "12345" has 5, so 7 zeros give "000000012345". An
  // empty id becomes twelve zeros.
  return std::string(12 - AWSAccountID.size(), '0') + AWSAccountID;
}

OrganizationIntegration AWSIntegration::ToOrganizationIntegration(
    const std::string& category, const IntegrationService& service) const {
  // Passes 0 in place of the row's ID, so a reader of the result has to go by the organisation and
  // the "aws" mechanism.
  return MakeIntegration(0, OrganizationID, "aws", category, service);
}

// ---- Outbound JSON ----

namespace {
// Prints the fields shared by the owned rows, with one optional extra after the id, for example
// {"id":3,"kind":"admin","user_id":9,"organization_id":"o1"}. A null extra_key leaves that field
// out and extra is then ignored.
std::string Owned(uint64_t id, const char* extra_key, const std::string& extra, uint64_t user,
                  const std::string& org) {
  nlohmann::ordered_json j;
  j["id"] = id;
  if (extra_key) j[extra_key] = extra;
  j["user_id"] = user;
  j["organization_id"] = org;
  return j.dump();
}
}  // namespace

std::string ToJson(const UserExternal& e) {
  // Each inner pair starts with a string, so the library reads the list as an object and not an
  // array, and the ordered type keeps the keys in this order.
  return nlohmann::ordered_json{{"id", e.ID}, {"email", e.Email}}.dump();
}
std::string ToJson(const RoleExternal& e) {
  return Owned(e.ID, "kind", e.Kind, e.UserID, e.OrganizationID);
}
std::string ToJson(const GitRepoExternal& e) {
  return nlohmann::ordered_json{{"id", e.ID},
                                {"organization_id", e.OrganizationID},
                                {"repo_entity", e.RepoEntity},
                                {"service", e.Service}}
      .dump();
}
std::string ToJson(const BasicIntegrationExternal& e) {
  // The null key means there is no extra field, so the output has just the id and the two owners.
  return Owned(e.ID, nullptr, "", e.UserID, e.OrganizationID);
}
std::string ToJson(const KubeIntegrationExternal& e) {
  return Owned(e.ID, "mechanism", e.Mechanism, e.UserID, e.OrganizationID);
}
std::string ToJson(const OAuthIntegrationExternal& e) {
  return Owned(e.ID, "client", e.Client, e.UserID, e.OrganizationID);
}
std::string ToJson(const OIDCIntegrationExternal& e) {
  return Owned(e.ID, "client", e.Client, e.UserID, e.OrganizationID);
}
// The keys are part of the output format and differ from the member names, as with auth_mechanism.
// Service is turned into JSON by the conversion of its own type.
std::string ToJson(const OrganizationIntegration& e) {
  return nlohmann::ordered_json{{"id", e.ID},
                                {"organization_id", e.OrganizationID},
                                {"auth_mechanism", e.AuthMechanism},
                                {"category", e.Category},
                                {"service", e.Service}}
      .dump();
}
std::string ToJson(const AWSIntegrationExternal& e) {
  return nlohmann::ordered_json{{"id", e.ID},
                                {"user_id", e.UserID},
                                {"organization_id", e.OrganizationID},
                                {"aws_arn", e.AWSArn},
                                {"aws_role", e.AWSRole}}
      .dump();
}

}  // namespace models

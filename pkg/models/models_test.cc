/*
 * Tests the row models, mostly against a real Postgres database. The `ModelsTest` fixture opens
 * that database and installs it as the process-wide server handle, which the models' own look-ups
 * go through, while the tests create and count rows directly through `db_`. `CallerOf` builds the
 * request context whose claims decide which rows a look-up may find, so many tests store similar
 * rows for two organisations and check that each caller reaches its own. The remaining suites
 * check column encoding, token expiry, external JSON forms and ARN handling on plain values,
 * without a database.
 */
#include <gtest/gtest.h>

#include "pkg/errors/values.h"
#include "pkg/models/errors.h"
#include "pkg/models/lookups.h"
#include "pkg/models/rows.h"
#include "pkg/models/test_schema.h"
#include "repkg/db/model.h"
#include "tests/log_capture.h"
#include "tests/rowstore_fixture.h"

namespace models {
namespace {

// A request context holding the claims of a caller of organisation `org`.
std::shared_ptr<webctx::BasicContext> CallerOf(const std::string& org, uint64_t user = 1) {
  // Tests pass `*CallerOf(...)` straight into a call: the temporary pointer keeps the context
  // alive until that full expression ends, and a reference held longer would dangle.
  auto ctx = std::make_shared<webctx::BasicContext>();
  types::XTessaryClaims c;
  c.OrgID = org;
  c.UserID = user;
  PutClaims(*ctx, c);
  return ctx;
}

// Two routes lead to the same database: `db_` for arranging and checking rows without claims, and
// the server handle for the code under test. Some tests swap the server handle alone to make
// look-ups fail.
class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves the server handle unset and skips the test body, though
    // `TearDown` still runs.
    ASSERT_TRUE(testfixtures::OpenDatabase("models_test", kTestSchema, &db_));
    repkg::db::SetServerDB(db_);
  }
  // Goes back to a handle on no database, so a later test without this fixture can't read these
  // rows by accident.
  void TearDown() override { repkg::db::SetServerDB(rowstore::DB()); }

  // Returns the record after `Create`, whose filled-in `ID` the look-up tests rely on. A function
  // with a return value can't use the fatal `ASSERT` macros, so a failed insert is reported and
  // the test goes on.
  Environment MakeEnv(const std::string& org, const std::string& name, const std::string& uid) {
    Environment e;
    e.OrganizationID = org;
    e.Name = name;
    e.Region = "us-east-1";
    e.UID = uid;
    auto r = db_.Create(e);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().Message());
    return e;
  }
  // No owner is set, yet callers with user id 1 find these rows: the look-ups are scoped by
  // organisation, not by user.
  GitRepo MakeRepo(const std::string& org, const std::string& entity, uint64_t gh) {
    GitRepo g;
    g.OrganizationID = org;
    g.RepoEntity = entity;
    g.GhAccountID = gh;
    g.Metadata.git_config.provider = "github";
    EXPECT_TRUE(db_.Create(g).ok());
    return g;
  }

  // Keeps full rights on the database even while a test has another handle installed as the
  // server's, so it can still count rows and be put back.
  rowstore::DB db_;
};

TEST_F(ModelsTest, EnvironmentNamesAreCheckedOnEverySave) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The cases pin the name rule: a lower-case letter first, then lower-case letters or digits, 31
  // characters at most. "a" plus 30 digits makes 31 and passes; "a" plus 31 letters makes 32 and
  // fails.
  const std::vector<Case> cases = {
      {"a", true},
      {"a" + std::string(30, '1'), true},
      {"a" + std::string(31, 'b'), false},
      {"1abc", false},
      {"Abc", false},
      {"a-b", false},
      {"a_b", false},
      {"abc1", true},
      {"", false},
  };
  // Gives each case its own UID, "u0" to "u8", so a refusal can't come from a repeated UID instead
  // of the name.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment e;
    e.Name = c.name;
    // Named first: on "u" + a temporary, g++ 12 at -O3 warns falsely (-Wrestrict).
    const std::string number = std::to_string(n++);
    e.UID = "u" + number;
    auto r = db_.Create(e);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error(), errors::ErrInvalidEnvironmentName);
    }
  }
  // Saving an existing row with a bad name is refused too.
  Environment e = MakeEnv("o1", "good", "u-save");
  // The row was valid when created, so only the changed name can make `Updates` refuse it.
  e.Name = "Bad";
  EXPECT_FALSE(db_.Updates(e).ok());
  EXPECT_FALSE(e.IsSetup);
}

TEST_F(ModelsTest, OrganizationIdsAndDefaults) {
  Organization kept;
  // An id that is already set must survive `Create`; the `fresh` record below covers the generated
  // one.
  kept.OrganizationID = "org-fixed";
  kept.Name = "kept";
  kept.TenantID = "t1";
  ASSERT_TRUE(db_.Create(kept).ok());
  EXPECT_EQ(kept.OrganizationID, "org-fixed");
  EXPECT_TRUE(kept.FirstRun);  // the column's default
  // The internal context is the organisation id without its dash.
  EXPECT_EQ(kept.GetInternalContext(), "orgfixed");

  Organization fresh;
  fresh.Name = "fresh";
  fresh.TenantID = "t2";
  ASSERT_TRUE(db_.Create(fresh).ok());
  // With no id given, `Create` generates one of 16 characters. The size check is fatal because the
  // next line indexes the string.
  ASSERT_EQ(fresh.OrganizationID.size(), 16u);
  EXPECT_EQ(fresh.OrganizationID[0], 'a');

  Organization mine;
  // `mine` carries no key of its own: the row is chosen by the organisation in the claims alone.
  ASSERT_TRUE(mine.Get(*CallerOf("org-fixed")).ok());
  EXPECT_EQ(mine.Name, "kept");
}

TEST_F(ModelsTest, LookUpsStayInTheCallersOrganisation) {
  // Both rows share name and region, so only the organisation in the claims can tell them apart.
  Environment theirs = MakeEnv("other", "prod", "u1");
  Environment mine = MakeEnv("mine", "prod", "u2");

  Environment byId;
  byId.ID = theirs.ID;
  auto st = byId.GetByID(*CallerOf("mine"));
  ASSERT_FALSE(st.ok());
  // Another organisation's row is reported as not found, the same answer as for an id that doesn't
  // exist, so the caller doesn't learn that it does.
  EXPECT_TRUE(rowstore::IsNotFound(st.error()));
  byId.ID = mine.ID;
  ASSERT_TRUE(byId.GetByID(*CallerOf("mine")).ok());
  EXPECT_EQ(byId.UID, "u2");

  Environment byName;
  byName.Name = "prod";
  byName.Region = "us-east-1";
  // Each caller finds its own row of that name, the newer one included; a
  // caller without one finds none.
  for (const auto& [org, uid] :
       std::vector<std::pair<std::string, std::string>>{{"other", "u1"}, {"mine", "u2"}}) {
    Environment named;
    named.Name = "prod";
    named.Region = "us-east-1";
    ASSERT_TRUE(named.GetByNameAndRegion(*CallerOf(org)).ok()) << org;
    EXPECT_EQ(named.UID, uid) << org;
  }
  auto third = byName.GetByNameAndRegion(*CallerOf("third"));
  ASSERT_FALSE(third.ok());
  EXPECT_TRUE(rowstore::IsNotFound(third.error()));

  // No claims, or claims without an organisation: refused before any read
  // (a handle on no database would report "no database" instead).
  repkg::db::SetServerDB(rowstore::DB());
  // The server handle stays on no database from here to the end of the test, so checks that need
  // rows must come before this point.
  webctx::BasicContext bare;
  EXPECT_EQ(byName.GetByNameAndRegion(bare).error(), ErrNoClaims);
  EXPECT_EQ(byName.GetByNameAndRegion(*CallerOf("")).error(), ErrNoClaims);
}

TEST_F(ModelsTest, UsersAreTheCallersOwn) {
  User u;
  u.Email = "a@x";
  u.FronteggUserID = "f1";
  ASSERT_TRUE(db_.Create(u).ok());
  User got;
  // The user id in the claims picks the row; organisation "o" has no row of its own and doesn't
  // matter here.
  ASSERT_TRUE(got.Get(*CallerOf("o", u.ID)).ok());
  EXPECT_EQ(got.Email, "a@x");
  EXPECT_EQ(ToJson(got.Externalize()), R"({"id":)" + std::to_string(u.ID) + R"(,"email":"a@x"})");
  User none;
  // User id 0 must not turn into a query without a condition, which would return the one user
  // stored above.
  EXPECT_TRUE(rowstore::IsNotFound(none.Get(*CallerOf("o", 0)).error()));
}

TEST_F(ModelsTest, GitReposAreScopedAndKeepTheirMetadata) {
  GitRepo theirs = MakeRepo("other", "shop", 5);
  GitRepo mine = MakeRepo("mine", "shop", 6);
  mine.Metadata.git_config.github.repository = {{"full_name", "acme/shop"}, {"private", true}};
  // Writes the metadata column alone, so the look-up below can show the JSON surviving a round
  // trip through the database.
  ASSERT_TRUE(db_.UpdateColumn(mine, "metadata").ok());

  // Only the repository name given: still the caller's repository only.
  GitRepo q;
  q.RepoEntity = "shop";
  ASSERT_TRUE(q.Get(*CallerOf("mine")).ok());
  EXPECT_EQ(q.ID, mine.ID);
  EXPECT_EQ(q.Metadata.git_config.github.repository["full_name"], "acme/shop");
  // The GitHub account id 6 rendered as text.
  EXPECT_EQ(q.AccountID(), "6");

  GitRepo byId;
  EXPECT_TRUE(rowstore::IsNotFound(byId.GetByID(*CallerOf("mine"), theirs.ID).error()));
  ASSERT_TRUE(byId.GetByID(*CallerOf("other"), theirs.ID).ok());
  GitRepo gh;
  EXPECT_TRUE(rowstore::IsNotFound(gh.GetGithubRepo(*CallerOf("mine"), 5, "shop").error()));
  EXPECT_TRUE(gh.GetGithubRepo(*CallerOf("other"), 5, "shop").ok());
  // Without a user only the system caller finds it, in any organisation.
  webctx::BasicContext no_user;
  EXPECT_EQ(GitRepo{}.GetGithubRepo(no_user, 5, "shop").error(), ErrNoClaims);
  GitRepo hooked;
  ASSERT_TRUE(hooked.GetGithubRepo(SystemCaller("webhook"), 5, "shop").ok());
  EXPECT_EQ(hooked.ID, theirs.ID);
  // "shop" exists under accounts 5 and 6 only. Skipping the claims scoping still leaves the
  // account and name conditions in force.
  auto none = GitRepo{}.GetGithubRepo(SystemCaller("webhook"), 7, "shop");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(rowstore::IsNotFound(none.error()));

  // Updates write the caller's matching rows only, and need a condition.
  GitRepo upd;
  // In an update the repository name serves as the condition and the metadata as the new value.
  // Both organisations have a "shop", so the checks below read both rows.
  upd.RepoEntity = "shop";
  upd.Metadata.git_config.provider = "gitlab";
  ASSERT_TRUE(upd.Update(*CallerOf("mine")).ok());
  GitRepo check;
  ASSERT_TRUE(check.GetByID(*CallerOf("other"), theirs.ID).ok());
  EXPECT_EQ(check.Metadata.git_config.provider, "github");
  check = GitRepo{};  // a record's own key also limits a look-up
  ASSERT_TRUE(check.GetByID(*CallerOf("mine"), mine.ID).ok());
  EXPECT_EQ(check.Metadata.git_config.provider, "gitlab");
  // `mine` still holds the time from before the update, since the write went through `upd`.
  EXPECT_GT(check.UpdatedAt, mine.UpdatedAt);

  GitRepo everything;
  // Metadata alone is no condition. Were this accepted, the caller's repositories would be
  // overwritten together.
  everything.Metadata.git_config.provider = "wiped";
  EXPECT_FALSE(everything.Update(*CallerOf("mine")).ok());
  GitRepo gitlab;
  // Without a GitHub account the result is empty, not "0".
  gitlab.GitlabIntegrationID = 3;
  EXPECT_EQ(gitlab.AccountID(), "");
  EXPECT_EQ(ToJson(mine.Externalize()),
            R"({"id":)" + std::to_string(mine.ID) +
                R"(,"organization_id":"","repo_entity":"shop","service":"github"})");
}

TEST_F(ModelsTest, GetOrCreateCreatesOnlyWhenNotFound) {
  testfixtures::LogCapture log;
  GitRepo both;
  // Exactly one of the two provider ids has to be set; these two records break that rule from
  // either side.
  both.GhAccountID = 1;
  both.GitlabIntegrationID = 2;
  EXPECT_EQ(both.GetOrCreate(*CallerOf("mine")).error().Message(),
            "cannot create a git repo with both gitlab and github enabled");
  GitRepo neither;
  EXPECT_EQ(neither.GetOrCreate(*CallerOf("mine")).error().Message(),
            "cannot create a git repo with neither gitlab nor github enabled");

  GitRepo g;
  g.GhAccountID = 9;
  g.RepoEntity = "api";
  g.OrganizationID = "someone-else";  // the body's organisation is not used
  g.UserID = 777;                     // nor its owner
  ASSERT_TRUE(g.GetOrCreate(*CallerOf("mine", 42)).ok());
  EXPECT_EQ(g.OrganizationID, "mine");
  EXPECT_EQ(g.UserID, 42u);
  // The same account and repository name a second time must find the first row: the ids agree and
  // the count stays at 1.
  GitRepo again;
  again.GhAccountID = 9;
  again.RepoEntity = "api";
  ASSERT_TRUE(again.GetOrCreate(*CallerOf("mine", 42)).ok());
  EXPECT_EQ(again.ID, g.ID);
  EXPECT_EQ(*db_.Count<GitRepo>(), 1);

  // A look-up that fails for another reason creates nothing: this role may
  // insert but not read.
  auto& pg = testfixtures::SharedPostgres();
  // The insert and sequence rights are granted so that the missing read right is what stops the
  // call. Without them, a wrongly attempted insert would be refused as well and the test would
  // prove less.
  ASSERT_TRUE(pg.Psql("models_test",
                      "DROP ROLE IF EXISTS zel_insert_only; CREATE ROLE zel_insert_only LOGIN;"
                      "GRANT INSERT ON git_repos TO zel_insert_only;"
                      "GRANT USAGE ON SEQUENCE git_repos_id_seq TO zel_insert_only;")
                  .ok());
  auto params = testfixtures::TestDatabaseParams("models_test");
  // Replaces the user name by position, so this depends on the order of the entries
  // `TestDatabaseParams` returns.
  params.keywords[2].second = "zel_insert_only";
  auto limited = rowstore::DB::Open(params);
  ASSERT_TRUE(limited.ok());
  repkg::db::SetServerDB(*limited);
  GitRepo other;
  other.GhAccountID = 10;
  auto st = other.GetOrCreate(*CallerOf("mine"));
  ASSERT_FALSE(st.ok());
  // 42501 is Postgres's code for insufficient privilege, which shows the look-up's own error came
  // back instead of being taken for "not found".
  EXPECT_EQ(rowstore::SqlState(st.error()), "42501") << st.error().Message();
  EXPECT_EQ(*db_.Count<GitRepo>(), 1);
  repkg::db::SetServerDB(db_);
  // Roles belong to the whole server, not to one database. Postgres refuses to drop a role that
  // still holds privileges, hence `DROP OWNED` first.
  ASSERT_TRUE(
      pg.Psql("models_test", "DROP OWNED BY zel_insert_only; DROP ROLE zel_insert_only").ok());
}

TEST(ColumnsTest, MetadataScanAndTokenExpiry) {
  GitRepoMetadata m;
  auto st = m.Scan(rowstore::DbValue::FromText("plain"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "Failed to unmarshal JSONB value:plain");
  ASSERT_TRUE(
      m.Scan(rowstore::DbValue::FromBytes(
                 R"({"git_config":{"provider":"github","github":{"repository":{"id":1}}}})"))
          .ok());
  EXPECT_EQ(m.git_config.github.repository["id"], 1);
  // The output spells out the full structure: `gitlab` appears with an empty repository although
  // the input had none.
  EXPECT_EQ(*m.Value(), R"({"git_config":{"provider":"github","github":{"repository":{"id":1}},)"
                        R"("gitlab":{"repository":{}}}})");

  TokenCache t;
  t.Expiry = timeutil::Time(std::chrono::seconds(1000));
  // The expiry instant itself still counts as valid: at exactly 1000 s the token is good, and one
  // nanosecond later it has expired.
  timeutil::FixedClock clock(t.Expiry);
  EXPECT_FALSE(t.IsExpired(clock));
  clock.Set(t.Expiry + std::chrono::nanoseconds(1));
  EXPECT_TRUE(t.IsExpired(clock));
}

TEST(ExternalFormsTest, CarryNoCredentials) {
  auto kube = KubeIntegration::FromJson(
      R"({"mechanism":"token","user_id":3,"organization_id":"o","token":"s3cret",)"
      R"("client-key-data":"KEY","password":"pw"})");
  ASSERT_TRUE(kube.ok());
  EXPECT_EQ(kube->Token.data, "s3cret");  // input keeps them
  kube->ID = 4;
  std::string out = ToJson(kube->Externalize());
  // Comparing the whole text, not just searching it for secrets, makes a newly exposed field fail
  // the test too.
  EXPECT_EQ(out, R"({"id":4,"mechanism":"token","user_id":3,"organization_id":"o"})");
  // The mechanism "kube" stands for the kind of integration, not the row's own "token"; category
  // and service are passed through from the arguments.
  EXPECT_EQ(
      ToJson(kube->ToOrganizationIntegration("k8s", "eks")),
      R"({"id":4,"organization_id":"o","auth_mechanism":"kube","category":"k8s","service":"eks"})");

  auto oidc = OIDCIntegration::FromJson(
      R"({"client":"okta","client-secret":"S","id-token":"T","idp-issuer-url":"https://i"})");
  ASSERT_TRUE(oidc.ok());
  EXPECT_EQ(oidc->ClientSecret.data, "S");
  EXPECT_EQ(oidc->IssuerURL.data, "https://i");
  EXPECT_EQ(ToJson(oidc->Externalize()),
            R"({"id":0,"client":"okta","user_id":0,"organization_id":""})");
  auto basic = BasicIntegration::FromJson(R"({"username":"u","password":"p","user_id":1})");
  ASSERT_TRUE(basic.ok());
  // The user name is left out along with the password.
  EXPECT_EQ(ToJson(basic->Externalize()), R"({"id":0,"user_id":1,"organization_id":""})");
  auto oauth = OAuthIntegration::FromJson(R"({"client":"gh","access-token":"A"})");
  ASSERT_TRUE(oauth.ok());
  EXPECT_EQ(oauth->AccessToken.data, "A");
  EXPECT_EQ(
      ToJson(oauth->ToOrganizationIntegration("vcs", "github")),
      R"({"id":0,"organization_id":"","auth_mechanism":"oauth","category":"vcs","service":"github"})");
  // Valid JSON that isn't an object is refused.
  EXPECT_FALSE(KubeIntegration::FromJson("[1]").ok());

  AWSIntegration aws;
  aws.ID = "i1";
  aws.AWSSecretAccessKey.data = "SECRET";
  aws.AWSArn = "arn:aws:iam::1:role/path/deployer";
  EXPECT_EQ(
      ToJson(aws.Externalize()),
      R"({"id":"i1","user_id":0,"organization_id":"","aws_arn":"arn:aws:iam::1:role/path/deployer","aws_role":""})");
}

TEST(AWSIntegrationTest, AccountIdsAndUsernames) {
  AWSIntegration a;
  // Ids are padded on the left to 12 digits: "12345" gains seven zeros and an empty id becomes
  // twelve. A 13-digit id is kept whole, not cut.
  const std::vector<std::pair<std::string, std::string>> ids = {{"12345", "000000012345"},
                                                                {"", "000000000000"},
                                                                {"123456789012", "123456789012"},
                                                                {"1234567890123", "1234567890123"}};
  for (const auto& [in, want] : ids) {
    a.AWSAccountID = in;
    EXPECT_EQ(a.AccountID(), want);
  }
  // The user name is what follows the last slash, so the "path" segment is dropped; without a
  // slash the whole ARN comes back.
  a.AWSArn = "arn:aws:iam::1:role/path/deployer";
  EXPECT_EQ(a.Username(), "deployer");
  a.AWSArn = "arn-without-slash";
  EXPECT_EQ(a.Username(), "arn-without-slash");
}

TEST_F(ModelsTest, AWSIntegrationsStartDisconnectedAndStayInTheirOrganisation) {
  AWSIntegration a;
  a.ID = "int-1";
  a.OrganizationID = "mine";
  // `Create` overrides this value in the record itself, so a new row can't claim to be connected
  // already.
  a.Status = "connected";
  a.AWSAccessKeyID.data = "AKIA";
  ASSERT_TRUE(db_.Create(a).ok());
  EXPECT_EQ(a.Status, "disconnected");

  AWSIntegration got;
  ASSERT_TRUE(got.Get(*CallerOf("mine")).ok());
  EXPECT_EQ(got.AWSAccessKeyID.data, "AKIA");
  EXPECT_TRUE(rowstore::IsNotFound(AWSIntegration{}.Get(*CallerOf("other")).error()));
  AWSIntegration by_org;
  EXPECT_TRUE(by_org.GetFromOrganizationID(*CallerOf("mine"), "mine").ok());
  // Naming a foreign organisation gives its own error, not "not found", even though `by_org`
  // already holds that organisation's row from the call above.
  EXPECT_EQ(by_org.GetFromOrganizationID(*CallerOf("other"), "mine").error(), ErrOtherOrganization);
  webctx::BasicContext bare;
  EXPECT_EQ(by_org.GetFromOrganizationID(bare, "mine").error(), ErrNoClaims);
  // A background job without a user names the organisation itself.
  AWSIntegration job;
  ASSERT_TRUE(job.GetFromOrganizationID(SystemCaller("job"), "mine").ok());
  EXPECT_EQ(job.OrganizationID, "mine");
  EXPECT_EQ(job.AWSAccessKeyID.data, "AKIA");
  // With no claims to compare against, an unknown organisation simply matches no row.
  auto nobody = AWSIntegration{}.GetFromOrganizationID(SystemCaller("job"), "nobody");
  ASSERT_FALSE(nobody.ok());
  EXPECT_TRUE(rowstore::IsNotFound(nobody.error()));
}

}  // namespace
}  // namespace models

/*
 * Tests the token check on three levels: reading keys and verifying tokens at a fixed time, making
 * claims from seeded database rows, and refusing callers inside a running HTTP server. The
 * fixtures write a fresh public key to a temporary directory and point the process-wide
 * configuration at it, and the tests sign their tokens with the matching private key. Many tests
 * are tables of inputs with the expected error, run while the log is captured. The last one drives
 * 200 sockets from a single thread to show that refusals do not wait for bodies.
 */
#include "routers/middleware/jwt.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/config/envconf.h"
#include "pkg/models/lookups.h"
#include "pkg/models/test_schema.h"
#include "pkg/rowstore/db.h"
#include "repkg/db/model.h"
#include "routers/middleware/test_tokens.h"
#include "tests/log_capture.h"
#include "tests/process_usage.h"
#include "tests/rowstore_fixture.h"
#include "tests/temp_dir_test.h"

namespace routers::middleware {
namespace {

using json = nlohmann::json;
using namespace testtokens;

// 2026-01-01T00:00:00Z.
constexpr int64_t kNow = 1767225600;

// The same key in the PKCS#1 layout, under "RSA PUBLIC KEY".
std::string Pkcs1Pem(EVP_PKEY* k) {
  // Starting from a null pointer makes OpenSSL allocate the buffer, which is why it is freed
  // below. For an RSA key the bytes are the bare PKCS#1 structure, without the wrapper that names
  // the algorithm.
  unsigned char* der = nullptr;
  int n = i2d_PublicKey(k, &der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, "RSA PUBLIC KEY", "", der, n);
  OPENSSL_free(der);
  return FromBio(bio);
}

// A token "signed" with HS256, keyed with `secret`.
std::string HS256Token(const std::string& secret, const json& claims) {
  std::string input = B64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + B64Url(claims.dump());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The MAC covers both encoded segments and their dot, as a genuine HS256 token's would. Keyed
  // with the public key's PEM text, such a token would pass a verifier that let the header choose
  // the algorithm.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &n);
  return input + "." + B64Url(std::string(reinterpret_cast<char*>(mac), n));
}

// Sets every claim of the user layout. The two names differ ("Ada" and "meta") so that mixing them
// up would show, and the times lie around kNow, so the token is valid on the fixed clock.
json UserClaims() {
  return {{"sub", "u-1"},
          {"name", "Ada"},
          {"email", "ada@example.com"},
          {"email_verified", true},
          {"metadata", {{"name", "meta"}}},
          {"roles", {"Admin"}},
          {"permissions", {"read", json{{"x", 1}}}},
          {"tenantId", "t-a"},
          {"tenantIds", {"t-a", "t-b"}},
          {"profilePictureUrl", "https://pic"},
          {"type", "userToken"},
          {"iat", kNow - 60},
          {"exp", kNow + 3600},
          {"iss", "https://idp"}};
}

// Has neither an e-mail nor tenantIds and names its maker instead. Its permissions are all texts,
// so neither layout reports a mismatch.
json ApiClaims() {
  return {{"sub", "api-1"},
          {"tenantId", "t-b"},
          {"roles", {"ReadOnly"}},
          {"permissions", {"fe.read"}},
          {"metadata", json::object()},
          {"createdByUserId", "idp-ada"},
          {"type", "tenantApiToken"},
          {"iat", kNow - 60},
          {"exp", kNow + 3600},
          {"iss", "https://idp"}};
}

class JwtTest : public testfixtures::TempDirTest {
 protected:
  // Every test gets a key of its own. The configuration is global to the process, so the path has
  // to be set again each time.
  void SetUp() override {
    key_ = NewKey();
    key_path_ = Dir() + "/key.pem";
    Put(key_path_, PublicPem(key_.get()), 0644);
    config::GetEnvConf().JWTPublicKeyFileLocation = key_path_;
  }

  // Verifies at kNow instead of the real time, which makes the time bounds testable to the second.
  errors::Result<std::shared_ptr<ValidateAndParseJWTOutput>> Check(const std::string& token) {
    return ValidateAndParseJWT(token, clock_);
  }

  Key key_;
  std::string key_path_;
  timeutil::FixedClock clock_{timeutil::Time(std::chrono::seconds(kNow))};
};

// Each unusable key file must fail with its own log line, and where the table gives an error text
// the message must contain it. NewKey(false) supplies the key that is not RSA.
TEST_F(JwtTest, ReadsOnlyAnRSAKeyInAPublicKeyBlock) {
  struct Case {
    const char* name;
    std::string content;  // "" leaves no file
    std::string want_error, want_log;
  } cases[] = {
      {"missing file", "", "", "No RSA public key found, generating temp one"},
      {"no PEM block", "just some text\n", "rsa public key not in pem format",
       "Use `ssh-keygen -f id_rsa.pub -e -m pem > id_rsa.pem` to generate the pem encoding of "
       "your RSA public key"},
      {"PKCS#1 block", Pkcs1Pem(key_.get()), "invalid public key found",
       "RSA public key is of the wrong type Pem Type=RSA PUBLIC KEY"},
      {"EC key", PublicPem(NewKey(false).get()), "invalid public key found: not an RSA key",
       "Unable to parse RSA public key, generating a temp one"},
      {"broken block", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "",
       "Unable to parse RSA public key, generating a temp one"},
  };
  for (const auto& c : cases) {
    std::string path = Dir() + "/case.pem";
    // The cases share one path, so the file of the case before is removed first.
    std::remove(path.c_str());
    if (!c.content.empty()) Put(path, c.content, 0644);
    // Created inside the loop, so a line logged for one case cannot satisfy the next.
    testfixtures::LogCapture log;
    auto key = ReadRSAPublicKeyFromFile(path);
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_NE(key.error().Message().find(c.want_error), std::string::npos)
        << c.name << ": " << key.error().Message();
    EXPECT_TRUE(log.Mentions(c.want_log)) << c.name;
  }
  // Text before the block is skipped, as PEM readers do.
  Put(key_path_, "comment line\n" + PublicPem(key_.get()), 0644);
  auto key = ReadRSAPublicKeyFromFile(key_path_);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(EVP_PKEY_base_id(key->get()), EVP_PKEY_RSA);
}

// Starts from one good token and spoils one thing at a time, so that each error can be traced to a
// single rule.
TEST_F(JwtTest, AcceptsOnlyValidRS256Tokens) {
  std::string good = Token(key_.get(), UserClaims());
  json no_exp = UserClaims();
  no_exp.erase("exp");
  json expired = UserClaims();
  // Set to the current second itself, which already counts as expired.
  expired["exp"] = kNow;
  json not_yet = UserClaims();
  not_yet["nbf"] = kNow + 10;
  json future_iat = UserClaims();
  future_iat["iat"] = kNow + 10;
  std::string tampered = good;
  {
    // Replaces only the middle segment: the first and the last dot frame it, and the header and
    // signature around it stay as they were. The old signature then no longer fits the signed
    // text.
    auto a = tampered.find('.'), b = tampered.rfind('.');
    json more = UserClaims();
    more["email"] = "mallory@example.com";
    tampered = tampered.substr(0, a + 1) + B64Url(more.dump()) + tampered.substr(b);
  }
  // The trailing dot leaves an empty third segment, so the token gets past the segment count and
  // is refused for its algorithm.
  std::string unsigned_token =
      B64Url(R"({"alg":"none"})") + "." + B64Url(UserClaims().dump()) + ".";
  // These tokens carry a good signature and valid claims, so "crit" is the only thing left to
  // refuse them for.
  auto critical = [&](json crit) {
    json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"crit", crit}, {"b64", false}};
    return Token(key_.get(), UserClaims(), header);
  };
  const std::string not_understood =
      "token header names critical extensions that are not understood: ";

  // The "bearer" prefix in lower case is not dropped, so it stays in the header segment, where its
  // blank is not a base64 character. That is why this case expects a decoding error.
  struct Case {
    const char* name;
    std::string token;
    std::string want_error;  // "" for a valid token
  } cases[] = {
      {"bare", good, ""},
      {"Bearer", "Bearer " + good, ""},
      {"lower-case bearer", "bearer " + good, "illegal base64 data in token"},
      {"expired", Token(key_.get(), expired), "token is expired"},
      {"not yet valid", Token(key_.get(), not_yet), "token is not valid yet"},
      {"issued in the future", Token(key_.get(), future_iat), "token used before issued"},
      {"no exp", Token(key_.get(), no_exp), "token has no expiry (\"exp\")"},
      {"HS256 keyed with the public key", HS256Token(PublicPem(key_.get()), UserClaims()),
       "unexpected signing method: \"HS256\""},
      {"alg none", unsigned_token, "unexpected signing method: \"none\""},
      {"another key", Token(NewKey().get(), UserClaims()), "crypto/rsa: verification error"},
      {"changed claims", tampered, "crypto/rsa: verification error"},
      {"two segments", good.substr(0, good.rfind('.')),
       "token contains an invalid number of segments"},
      {"critical extension", critical({"b64"}), not_understood + R"(["b64"])"},
      {"critical registered name", critical({"exp"}), not_understood + R"(["exp"])"},
      {"empty critical list", critical(json::array()), not_understood + "[]"},
  };
  for (const auto& c : cases) {
    testfixtures::LogCapture log;
    auto out = Check(c.token);
    if (c.want_error.empty()) {
      ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Message();
      EXPECT_EQ((*out)->JWTPayloadFromArg->Email, "ada@example.com") << c.name;
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().Message(), c.want_error) << c.name;
    // The logged message ends in a line break of its own, so the expected line needs one as well.
    EXPECT_TRUE(log.Has("failed to parse JWT token: " + c.want_error + "\n")) << c.name;
  }
}

// Both sides of each time bound (a token is good up to, not at, its expiry,
// and from, not only after, its start and issue times), null time claims,
// and tokens whose parts are not what they must be, each with its error.
TEST_F(JwtTest, TimeBoundsAndMalformedParts) {
  // Overrides claims before signing, so the signature is good and the changed claims alone decide
  // the outcome.
  auto with = [&](std::initializer_list<std::pair<const char*, json>> set) {
    json claims = UserClaims();
    for (const auto& [k, v] : set) claims[k] = v;
    return Token(key_.get(), claims);
  };
  // A token signed over whatever header and payload texts are given.
  auto raw = [&](const std::string& header, const std::string& payload) {
    std::string input = B64Url(header) + "." + B64Url(payload);
    // Signs the odd texts properly. Payload cases need this, because the signature is verified
    // before the payload is parsed; without it they would all end in a verification error.
    return input + "." + B64Url(SignRS256(key_.get(), input));
  };
  std::string good = Token(key_.get(), UserClaims());
  // The time cases sit on and one second beside each bound: an expiry of kNow + 1 passes and one
  // of kNow fails, while a start of kNow passes and one of kNow + 1 fails. The expiry of kNow -
  // 0.5 also shows that a fraction is accepted as a number.
  struct Case {
    const char* name;
    std::string token;
    std::string want_error;  // "" for a valid token
  } cases[] = {
      {"expires a second from now", with({{"exp", kNow + 1}}), ""},
      {"expires now", with({{"exp", kNow}}), "token is expired"},
      {"expired a fraction ago", with({{"exp", kNow - 0.5}}), "token is expired"},
      {"valid from now", with({{"nbf", kNow}}), ""},
      {"valid from a second on", with({{"nbf", kNow + 1}}), "token is not valid yet"},
      {"issued now", with({{"iat", kNow}}), ""},
      {"issued a second on", with({{"iat", kNow + 1}}), "token used before issued"},
      {"null start and issue", with({{"nbf", nullptr}, {"iat", nullptr}}), ""},
      {"null expiry", with({{"exp", nullptr}}), "token has no expiry (\"exp\")"},
      {"expiry as text", with({{"exp", "soon"}}), "invalid type for claim \"exp\""},
      {"start as text", with({{"nbf", "now"}}), "invalid type for claim \"nbf\""},
      {"issue as text", with({{"iat", "yesterday"}}), "invalid type for claim \"iat\""},
      {"four segments", good + ".x", "token contains an invalid number of segments"},
      {"one segment", good.substr(0, good.find('.')),
       "token contains an invalid number of segments"},
      {"header not JSON", raw("not json", UserClaims().dump()),
       "token header is not a JSON object"},
      {"header a list", raw("[\"RS256\"]", UserClaims().dump()),
       "token header is not a JSON object"},
      {"no alg", raw(R"({"typ":"JWT"})", UserClaims().dump()), "unexpected signing method: \"\""},
      {"alg a number", raw(R"({"alg":256})", UserClaims().dump()),
       "unexpected signing method: \"\""},
      {"alg in lower case", raw(R"({"alg":"rs256"})", UserClaims().dump()),
       "unexpected signing method: \"rs256\""},
      {"payload not JSON", raw(R"({"alg":"RS256"})", "not json"),
       "token claims are not a JSON object"},
      {"payload a list", raw(R"({"alg":"RS256"})", "[1]"), "token claims are not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Check(c.token);
    if (c.want_error.empty()) {
      ASSERT_TRUE(out.ok()) << out.error().Message();
      EXPECT_EQ((*out)->JWTPayloadFromArg->Email, "ada@example.com");
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().Message(), c.want_error);
    }
  }
}

// A claim of another kind is a mismatch the log names, for every kind a
// claim is read as; a whole number written with a zero fraction is whole.
TEST_F(JwtTest, ClaimsOfAnotherKindAreNamed) {
  // The two "iat" rows differ only in their fraction. kNow - 60 as a double is written
  // 1767225540.0 and must be read as whole, while 1767225539.5 must be a mismatch.
  const struct {
    const char* key;
    json value;
    bool mismatch;
  } cases[] = {
      {"email", 5, true},
      {"email_verified", "yes", true},
      {"iat", kNow - 60.5, true},
      {"iat", static_cast<double>(kNow - 60), false},
      {"permissions", "read", true},
      {"metadata", "meta", true},
      {"email", nullptr, false},
  };
  // Claims of their kinds are no mismatch (the user layout's permissions
  // hold an object, which the tool layout reads as texts).
  for (const auto& [claims, want] :
       {std::pair{
            UserClaims(),
            std::vector<std::string>{"json: cannot unmarshal object into field \"permissions\""}},
        std::pair{ApiClaims(), std::vector<std::string>{}}}) {
    testfixtures::LogCapture log;
    ASSERT_TRUE(Check(Token(key_.get(), claims)).ok());
    // Gathers all mismatch lines and compares the whole list, so an unexpected extra one fails the
    // test too.
    std::vector<std::string> mismatches;
    for (const auto& line : log.Lines()) {
      if (line.find("cannot unmarshal") != std::string::npos) mismatches.push_back(line);
    }
    EXPECT_EQ(mismatches, want) << claims.dump();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    json claims = UserClaims();
    claims[c.key] = c.value;
    testfixtures::LogCapture log;
    auto out = Check(Token(key_.get(), claims));
    // A mismatch does not refuse the token. Even the fractional "iat" passes the time check, which
    // takes numbers of either form.
    ASSERT_TRUE(out.ok()) << out.error().Message();
    // Looks for the field by name, because the object in the permissions of UserClaims already
    // makes the tool layout log a mismatch. Each layout reports only its first one, so these are
    // seen through the user layout.
    EXPECT_EQ(log.Mentions(std::string("into field \"") + c.key + "\""), c.mismatch);
  }
}

TEST_F(JwtTest, KeyFileIsReadForEveryToken) {
  std::string token = Token(key_.get(), UserClaims());
  // Kept so that exactly the same bytes can be written back later.
  std::string pem = PublicPem(key_.get());
  ASSERT_TRUE(Check(token).ok());
  // Unchanged bytes: the key parsed before is used again.
  auto first = ReadRSAPublicKeyFromFile(key_path_);
  auto second = ReadRSAPublicKeyFromFile(key_path_);
  ASSERT_TRUE(first.ok() && second.ok());
  // Equal pointers prove the reuse: `first` still holds its key, so a second parse would have
  // produced another address.
  EXPECT_EQ(first->get(), second->get());

  Put(key_path_, PublicPem(NewKey().get()), 0644);  // the key is replaced on disk
  // The token is unchanged and was accepted a moment ago, so this failure shows that the new file
  // was read and the kept key was not used.
  auto other_key = Check(token);
  ASSERT_FALSE(other_key.ok());
  EXPECT_EQ(other_key.error().Message(), "crypto/rsa: verification error");
  Put(key_path_, pem, 0644);  // and put back
  EXPECT_TRUE(Check(token).ok());
  // A broken file fails the same way every time, and a good one works again.
  for (int i = 0; i < 2; ++i) {
    // The good file returns at the end of each round, so the second round shows that neither a
    // failure nor an earlier good key is served for the broken text.
    Put(key_path_, "no key here\n", 0644);
    testfixtures::LogCapture log;
    auto out = Check(token);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Message(), "rsa public key not in pem format");
    EXPECT_TRUE(log.Has("Error while reading the public key"));
    Put(key_path_, pem, 0644);
    EXPECT_TRUE(Check(token).ok());
  }
  // The good key is still kept at this point, but the file is read before the cache is asked, so a
  // missing file fails all the same.
  std::remove(key_path_.c_str());
  testfixtures::LogCapture log;
  auto no_file = Check(token);
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().Message(), "open " + key_path_ + ": no such file or directory");
  EXPECT_TRUE(log.Has("Error while reading the public key"));
}

TEST_F(JwtTest, ReadsBothClaimLayouts) {
  auto user = Check(Token(key_.get(), UserClaims()));
  ASSERT_TRUE(user.ok()) << user.error().Message();
  // Refers into the result held by `user`, which therefore has to stay in scope.
  const auto& u = *(*user)->JWTPayloadFromArg;
  EXPECT_EQ(u.Sub, "u-1");
  EXPECT_EQ(u.Name, "Ada");
  EXPECT_TRUE(u.EmailVerified);
  EXPECT_EQ(u.Metadata.Name, "meta");
  EXPECT_EQ(u.Roles, std::vector<std::string>{"Admin"});
  ASSERT_EQ(u.Permissions.size(), 2u);
  EXPECT_EQ(u.Permissions[1], (json{{"x", 1}}));
  EXPECT_EQ(u.Tenantid, "t-a");
  EXPECT_EQ(u.Tenantids, (std::vector<std::string>{"t-a", "t-b"}));
  EXPECT_EQ(u.Profilepictureurl, "https://pic");
  EXPECT_EQ(u.Iat, kNow - 60);
  EXPECT_EQ(u.Exp, kNow + 3600);
  EXPECT_EQ(u.Iss, "https://idp");
  // The texts can be compared directly because the JSON library sorts object keys, whatever order
  // the claims were written in.
  EXPECT_EQ((*user)->JWTBytes, UserClaims().dump(2));
  // The tool layout is filled from a user token too, and a claim the token lacks keeps its
  // default.
  EXPECT_EQ((*user)->JWTFromCli->Createdbyuserid, "");

  auto api = Check(Token(key_.get(), ApiClaims()));
  ASSERT_TRUE(api.ok()) << api.error().Message();
  const auto& a = *(*api)->JWTFromCli;
  EXPECT_EQ(a.Sub, "api-1");
  EXPECT_EQ(a.Tenantid, "t-b");
  EXPECT_EQ(a.Createdbyuserid, "idp-ada");
  EXPECT_EQ(a.Permissions, std::vector<std::string>{"fe.read"});
  EXPECT_EQ(a.Type, "tenantApiToken");
  EXPECT_EQ((*api)->JWTPayloadFromArg->Email, "");
  // An absent list has to stay distinguishable from an empty one.
  EXPECT_FALSE((*api)->JWTPayloadFromArg->Tenantids.has_value());

  // A claim of the wrong kind is reported in the log; the rest is still read.
  json odd = UserClaims();
  odd["roles"] = "Admin";
  odd["tenantid"] = "t-lower";  // keys also match without regard to case
  // Removing the exact key is essential: it would win over "tenantid", and the lookup without
  // regard to case would not be reached.
  odd.erase("tenantId");
  testfixtures::LogCapture log;
  auto partial = Check(Token(key_.get(), odd));
  ASSERT_TRUE(partial.ok()) << partial.error().Message();
  EXPECT_TRUE(log.Has("json: cannot unmarshal string into field \"roles\""));
  EXPECT_TRUE((*partial)->JWTPayloadFromArg->Roles.empty());
  EXPECT_EQ((*partial)->JWTPayloadFromArg->Email, "ada@example.com");
  EXPECT_EQ((*partial)->JWTPayloadFromArg->Tenantid, "t-lower");
}

// The rows the claims are made from, on a fresh database.
void SeedRows() {
  rowstore::DB db;
  ASSERT_TRUE(testfixtures::OpenDatabase("jwt_claims", models::kTestSchema, &db));
  // Ada holds roles in both organisations and Bob holds none. A role query that forgot the
  // organisation would return three roles for Ada instead of two or one.
  auto st = db.Exec(R"sql(
    INSERT INTO organizations (organization_id, name, tenant_id) VALUES
      ('org-a', 'A', 't-a'), ('org-b', 'B', 't-b');
    INSERT INTO users (id, email, name, frontegg_user_id) VALUES
      (1, 'ada@example.com', 'Ada', 'idp-ada'), (2, 'bob@example.com', 'Bob', 'idp-bob');
    INSERT INTO roles (kind, user_id, organization_id) VALUES
      ('Admin', 1, 'org-a'), ('Viewer', 1, 'org-b'), ('Billing', 1, 'org-a');
  )sql");
  ASSERT_TRUE(st.ok()) << st.error().Message();
  // Makes this database the one SetAuthorizingFieldsInRequestUsingJWT gets from ServerDB.
  repkg::db::SetServerDB(db);
}

class ClaimsTest : public ::testing::Test {
 protected:
  // Seeded once for the suite, as the code under test only reads these rows.
  static void SetUpTestSuite() { SeedRows(); }
};

TEST_F(ClaimsTest, ClaimsComeFromTheRowsOfTheTokensOrganisation) {
  // The later members have defaults, so the rows that expect an error can stop after its text. In
  // "user tenant first" the layouts name different tenants, and org-b with the Viewer role shows
  // that the user layout's t-b was taken.
  struct Case {
    const char* name;
    std::string email, user_tenant, creator, api_tenant;
    std::string want_error{};  // "" when claims are made
    std::string org{};
    std::vector<std::string> roles{};
    uint64_t user_id = 0;
  } cases[] = {
      {"user token", "ada@example.com", "t-a", "", "", "", "org-a", {"Admin", "Billing"}, 1},
      {"api token", "", "", "idp-ada", "t-b", "", "org-b", {"Viewer"}, 1},
      {"user tenant first", "ada@example.com", "t-b", "", "t-a", "", "org-b", {"Viewer"}, 1},
      {"no roles there", "bob@example.com", "t-a", "", "", "", "org-a", {}, 2},
      {"no identity", "", "t-a", "", "t-a", "token names no user"},
      {"no tenant", "ada@example.com", "", "", "", "failed to retrieve tenant from auth session"},
      {"unknown tenant", "ada@example.com", "t-x", "", "", "record not found"},
      {"unknown user", "eve@example.com", "t-a", "", "", "record not found"},
      {"e-mail and maker disagree", "ada@example.com", "t-a", "idp-bob", "", "record not found"},
  };
  for (const auto& c : cases) {
    JWTPayloadFromArg user;
    user.Email = c.email;
    user.Tenantid = c.user_tenant;
    // Filled only along with an e-mail, so the last check of the loop can tell a list that was
    // carried over from one that was never there.
    if (!c.email.empty()) user.Tenantids = std::vector<std::string>{"t-a", "t-b"};
    JWTFromCli api;
    api.Createdbyuserid = c.creator;
    api.Tenantid = c.api_tenant;
    testfixtures::LogCapture log;
    auto claims = SetAuthorizingFieldsInRequestUsingJWT(&user, &api);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(claims.ok()) << c.name;
      EXPECT_EQ(claims.error().Message(), c.want_error) << c.name;
      // A refusal must also leave its reason in the log.
      EXPECT_FALSE(log.Lines().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(claims.ok()) << c.name << ": " << claims.error().Message();
    ASSERT_NE(*claims, nullptr);
    EXPECT_EQ((*claims)->OrgID, c.org) << c.name;
    EXPECT_EQ((*claims)->Roles, c.roles) << c.name;
    EXPECT_EQ((*claims)->UserID, c.user_id) << c.name;
    EXPECT_EQ((*claims)->TenantIds.has_value(), !c.email.empty()) << c.name;
  }
  // Null layouts count as empty ones.
  EXPECT_FALSE(SetAuthorizingFieldsInRequestUsingJWT(nullptr, nullptr).ok());
}

// One raw HTTP client of many, driven from one thread.
struct Peer {
  // Stays -1 until the peer is connected.
  int fd = -1;
  std::string out;  // what it sends: the head, then the body
  // Counts the bytes the kernel has accepted. A send may take only part of the request, and the
  // next one goes on from here.
  size_t sent = 0;
  // Cleared once everything but the held back bytes is sent, or when sending fails.
  bool sending = true;
  std::string answer;
};

// Sends each peer's bytes (all of them but the last `hold_back`) as far as
// the server takes them while reading what it answers, until every peer has
// its status line and has sent what it can, or `wait` has passed.
void Drive(std::vector<Peer>& peers, size_t hold_back, std::chrono::seconds wait) {
  // A fixed end time for the whole exchange, so many short waits cannot add up to more than
  // `wait`.
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::vector<pollfd> polled;
    for (auto& p : peers) {
      // A full first line is enough to count as answered. Such a peer is no longer read from but
      // may still have bytes to send, and it drops out once both are done.
      bool answered = p.answer.find("\r\n") != std::string::npos;
      if (answered && !p.sending) continue;
      short events = answered ? 0 : POLLIN;
      if (p.sending) events |= POLLOUT;
      polled.push_back({p.fd, events, 0});
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (polled.empty() || left.count() <= 0) return;
    // Zero means the time ran out and a negative value means poll failed. Either way the loop just
    // ends, and the caller judges by the answers gathered so far.
    if (::poll(polled.data(), polled.size(), static_cast<int>(left.count())) <= 0) return;
    for (const auto& pf : polled) {
      // Found by descriptor, because finished peers are left out of `polled` and the positions in
      // the two lists need not agree.
      Peer& p =
          *std::find_if(peers.begin(), peers.end(), [&](const Peer& x) { return x.fd == pf.fd; });
      if (pf.revents & POLLIN) {
        char buf[512];
        // Never blocks, so one slow peer cannot hold up the others on this single thread.
        ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) p.answer.append(buf, static_cast<size_t>(n));
        // The added line end marks the peer as answered, so the loop can finish. What comes before
        // it is then empty or cut short, and the caller's comparison of the status line fails.
        if (n == 0) p.answer += "\r\n";  // closed without a word
      }
      // Errors and hang-ups lead to a send as well. It then fails and clears `sending`; otherwise
      // poll would keep reporting the same peer at once, round after round.
      if (p.sending && (pf.revents & (POLLOUT | POLLERR | POLLHUP))) {
        // `hold_back` must not exceed the length of `out`, as the subtraction is unsigned.
        size_t end = p.out.size() - hold_back;
        // MSG_NOSIGNAL turns a connection closed by the server into an error code; the default
        // signal would end the test process.
        ssize_t n = ::send(p.fd, p.out.data() + p.sent, end - p.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) p.sent += static_cast<size_t>(n);
        // EAGAIN only means that the socket's buffer is full, so the peer stays in the loop and
        // tries again.
        if ((n < 0 && errno != EAGAIN) || p.sent == end) p.sending = false;
      }
    }
  }
}

// A client from the loopback address 127.0.1.`from` (any when 0).
int ConnectTo(int port, int from = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from > 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The shifts set the first and third byte and `from` becomes the last one, so it has to stay
    // below 256. A `from` of 5 gives an address ending in 5.
    local.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | static_cast<uint32_t>(from));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class HeadCheckTest : public testfixtures::TempDirTest {
 protected:
  static void SetUpTestSuite() { SeedRows(); }
  void SetUp() override {
    key_ = NewKey();
    Put(Dir() + "/key.pem", PublicPem(key_.get()), 0644);
    config::GetEnvConf().JWTPublicKeyFileLocation = Dir() + "/key.pem";
  }
  std::string TokenOf(const Key& key, const std::string& email) const {
    // Uses the real time, because CheckCallerOnHead verifies against the default system clock.
    // Issued 5 seconds ago and expiring in 600, the token stays valid while the test runs.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return Token(key.get(), {{"sub", "u"},
                             {"email", email},
                             {"tenantId", "t-a"},
                             {"iat", now - 5},
                             {"exp", now + 600}});
  }
  Key key_;
};

// The caller is checked on the request's head: 200 peers announcing 1 MiB
// bodies (on a route that takes 2 MiB) without a token that names a caller
// are refused with 401 before any body is read, and the server holds next
// to nothing for them; a caller with a valid token is admitted, and its
// claims and whole body reach the handler.
TEST_F(HeadCheckTest, CallersAreCheckedBeforeTheirBodiesAreRead) {
  webctx::ServerLimits limits;
  // 2 << 20 is 2 MiB, twice the size of the bodies sent, so a refusal cannot be due to the length.
  limits.route_body_limits = {{"POST", "/upload", 2 << 20}};
  // Guards `handled`, which the server's handler fills and the test reads. Both are declared
  // before the server and so are destroyed after it.
  std::mutex mu;
  std::vector<std::string> handled;  // organisation and body size
  webctx::HttpServer server(
      [&](std::shared_ptr<webctx::ServerContext> c) {
        // Reads back what the head check stored. The text "no claims" in the result would show
        // that they were lost on the way to the handler.
        auto claims = models::CallerClaims(*c);
        std::lock_guard lock(mu);
        handled.push_back((claims ? (*claims)->OrgID : "no claims") + " " +
                          std::to_string(c->request().body.size()));
        (void)c->Respond(200, "text/plain", "stored");
      },
      limits, CheckCallerOnHead);
  // Port 0 lets the system pick a free port, which Port() then reports.
  ASSERT_TRUE(server.Start("127.0.0.1", 0).ok());
  const std::string body(1 << 20, 'b');
  // Without a token the header line is left out altogether, not sent with an empty value.
  auto request = [&](const std::string& auth) {
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + (auth.empty() ? "" : "Authorization: " + auth + "\r\n") + "\r\n" + body;
  };
  // Without a token, with a token of another key, with one naming no known user.
  const std::string forged = "Bearer " + TokenOf(NewKey(), "ada@example.com");
  // The signature is good here, so this peer gets through verification and is refused only at the
  // user lookup.
  const std::string stranger = "Bearer " + TokenOf(key_, "eve@example.com");
  std::vector<Peer> peers(200);  // each from an address of its own
  for (size_t i = 0; i < peers.size(); ++i) {
    // Counted from 1, because ConnectTo takes 0 to mean any address.
    peers[i].fd = ConnectTo(server.Port(), static_cast<int>(i) + 1);
    ASSERT_GE(peers[i].fd, 0) << i;
    // The three kinds take turns: 67 peers send no token, 67 a forged one and 66 a stranger's.
    peers[i].out = request(i % 3 == 0 ? "" : i % 3 == 1 ? forged : stranger);
  }
  // Sampling starts after the requests are built. The peers run in the same process, and their own
  // 200 MiB of text must not count as growth.
  testfixtures::PeakSampler peak;
  // One byte of each body is held back, so a server that waited for a whole body would never
  // answer and the status lines below would be missing.
  Drive(peers, 1, std::chrono::seconds(20));
  peak.Stop();
  for (const auto& p : peers) {
    EXPECT_EQ(p.answer.substr(0, p.answer.find("\r\n")), "HTTP/1.1 401 Unauthorized");
    ::close(p.fd);
  }
  // The bodies add up to 200 MiB, so a server that buffered them would go far beyond these 16 MiB.
  EXPECT_LT(peak.PeakRssKiB() - peak.StartRssKiB(), 16 * 1024) << "KiB";
  {
    // The scope releases the lock before the next request, whose handler needs it.
    std::lock_guard lock(mu);
    EXPECT_TRUE(handled.empty());
  }

  std::vector<Peer> caller(1);
  caller[0].fd = ConnectTo(server.Port());
  caller[0].out = request("Bearer " + TokenOf(key_, "ada@example.com"));
  // Nothing is held back this time, as the handler is to receive the complete body.
  Drive(caller, 0, std::chrono::seconds(20));
  ::close(caller[0].fd);
  EXPECT_EQ(caller[0].answer.substr(0, caller[0].answer.find("\r\n")), "HTTP/1.1 200 OK");
  std::lock_guard lock(mu);
  // org-a belongs to the tenant t-a that TokenOf names, and 1048576 is 1 << 20, the full body. A
  // single entry also confirms that no refused peer got through in the meantime.
  EXPECT_EQ(handled, std::vector<std::string>{"org-a 1048576"});
}

}  // namespace
}  // namespace routers::middleware

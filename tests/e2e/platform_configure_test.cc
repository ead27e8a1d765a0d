// `configure` (answered through a terminal), `configure set` and the
// temporary cloud credentials of `configure generate-aws-credentials` and
// `generate-gcp-credentials`.
#include "tests/e2e/command_helpers.h"
#include "tests/e2e/platform_fixture.h"
#include "tests/terminal_process.h"

namespace platform_e2e {
namespace {

// Checks how a key and secret get from a prompt, a flag or a stored file into the credentials
// file, and how temporary cloud credentials are printed. The set-up tests start the program
// through Args, which supplies server addresses but no key or secret, so a value has to come from
// the source under test; the cloud tests use a derived class that goes through Zel. Prompts are
// answered in a terminal, where typing must wait for the prompt. After the runs, secrets are
// searched for in output and recorded requests.
class ConfigureE2e : public PlatformE2e {
 protected:
  std::string Folder() const { return home_.Home() + "/.velkoran"; }
  std::string CredentialsPath() const { return Folder() + "/credentials.yaml"; }
  std::string ConfigPath() const { return Folder() + "/config.yaml"; }
  // A missing file reads as empty text here; tests that must tell the two apart ask ReadFile for
  // has_value() themselves.
  std::string Credentials() const { return home_.ReadFile(CredentialsPath()).value_or(""); }
  std::string Config() const { return home_.ReadFile(ConfigPath()).value_or(""); }
  // zel with the fakes' hosts but no key or secret.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), binary_);
    for (const std::string& a : {std::string("--tessary-server"), api_.HostPort(),
                                 std::string("--frontegg-server"), idp_.HostPort()}) {
      args.push_back(a);
    }
    return args;
  }
  // Starts the program without a terminal and with no input text, so it suits commands that must
  // not prompt.
  testfixtures::ProcessResult Run(std::vector<std::string> args,
                                  const std::map<std::string, std::string>& env = {}) {
    return testfixtures::RunProcess(Args(std::move(args)), Env(env), {std::nullopt, home_.Work()});
  }
  // Whether `text` shows up in any output, request or usage event.
  void ExpectNowhere(const std::string& text, const std::string& output) {
    // The identity server's requests are not searched, because the test authentication has to
    // carry the secret there.
    EXPECT_EQ(output.find(text), std::string::npos) << output;
    for (const auto& req : api_.Requests()) EXPECT_EQ(req.body.find(text), std::string::npos);
    for (const auto& req : analytics_.Requests()) {
      EXPECT_EQ(req.body.find(text), std::string::npos) << req.body;
    }
  }
};

TEST_F(ConfigureE2e, FreshMachineAsksForKeyAndMaskedSecretAndTestsThem) {
  testfixtures::TerminalProcess zel(Args({"configure"}), Env(), home_.Work());
  ASSERT_TRUE(zel.started()) << zel.error();
  ASSERT_TRUE(zel.WaitForOutput("Key (Client Id): ")) << zel.Output();
  zel.Type("client-9\r");
  ASSERT_TRUE(zel.WaitForOutput("Secret: ")) << zel.Output();
  // Taken before typing, so that the wait below sees only the redrawn prompt and not the first
  // one. The 12 characters of "typed-s3cret" must show as 12 asterisks.
  std::size_t mark = zel.Output().size();
  zel.Type("typed-s3cret");
  ASSERT_TRUE(zel.WaitForOutput("Secret: ************", mark)) << zel.Output();
  // Enter is sent on its own, after the mask has been seen; sent together with the text, the
  // prompt could close before the masked state was observed.
  zel.Type("\r");
  EXPECT_EQ(zel.Wait(), 0) << zel.Output();

  std::string out = zel.Output();
  EXPECT_NE(out.find("Key (Client Id): client-9"), std::string::npos) << out;
  // A terminal turns each newline into carriage return and newline, hence the \r\n here and the
  // plain \n in the runs without one.
  EXPECT_NE(out.find("Zel configured to use new clientId and secret\r\nDoing a test "
                     "authentication, if the cliendId and secret are valid this should likely "
                     "succeed\r\nAuthentication Successful!\r\n"),
            std::string::npos)
      << out;
  ExpectNowhere("typed-s3cret", out);

  EXPECT_EQ(Credentials(), "default:\n    key: client-9\n    secret: typed-s3cret\n");
  // This test writes neither the file nor its folder itself, so the owner-only modes come from the
  // program.
  EXPECT_EQ(ModeOf(CredentialsPath()), 0600);
  EXPECT_EQ(ModeOf(Folder()), 0700);
  EXPECT_EQ(Config(), "config-version: \"1.0\"\n");
  // The test authentication used the answers.
  auto token_requests = idp_.Requests();
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_NE(token_requests[0].body.find(R"("clientId":"client-9","secret":"typed-s3cret")"),
            std::string::npos)
      << token_requests[0].body;
}

// The --key value differs from the stored key and counts as given, while the secret equals the
// stored one and counts as not given, so only the secret is prompted for.
TEST_F(ConfigureE2e, OnlyTheValueThatRepeatsTheStoredOneIsAskedFor) {
  WriteFreshConfig();
  const std::string stored = "default:\n    key: old-key\n    secret: old-secret\n";
  ASSERT_TRUE(home_.WriteFile(CredentialsPath(), stored));
  {
    // The secret comes bound from the file, so it is asked for; Ctrl-C
    // leaves everything as it was.
    testfixtures::TerminalProcess zel(Args({"configure", "--key", "new-key"}), Env(), home_.Work());
    ASSERT_TRUE(zel.WaitForOutput("Secret: ")) << zel.Output();
    // The last byte is what a terminal sends for Ctrl-C. The half-typed secret must be dropped:
    // the file stays equal to `stored` and no token request is made.
    zel.Type("half\x03");
    EXPECT_EQ(zel.Wait(), 1);
    EXPECT_NE(zel.Output().find("Error: ^C\r\n"), std::string::npos) << zel.Output();
    EXPECT_EQ(zel.Output().find("Key (Client Id)"), std::string::npos) << zel.Output();
    EXPECT_EQ(Credentials(), stored);
    EXPECT_TRUE(idp_.Requests().empty());
  }
  testfixtures::TerminalProcess zel(Args({"configure", "--key", "new-key"}), Env(), home_.Work());
  ASSERT_TRUE(zel.WaitForOutput("Secret: ")) << zel.Output();
  zel.Type("new-secret\r");
  EXPECT_EQ(zel.Wait(), 0) << zel.Output();
  EXPECT_EQ(Credentials(), "default:\n    key: new-key\n    secret: new-secret\n");
}

// Values are stored before they are tested and a rejected test does not roll them back, so p2 is
// in the file although the run ends with status 1.
TEST_F(ConfigureE2e, GivenValuesAreStoredWithoutPromptsAndAFailedTestIsReported) {
  WriteFreshConfig();
  ASSERT_TRUE(home_.WriteFile(CredentialsPath(), "default:\n    key: k0\n    secret: s0\n"));
  // Loosens the mode first, so the final check proves that rewriting an existing file tightens it
  // to 0600.
  ASSERT_EQ(::chmod(CredentialsPath().c_str(), 0644), 0);
  idp_.SetHandler([](const testfixtures::RecordedRequest&) {
    return testfixtures::CannedResponse::Json("401 Unauthorized", R"({"message":"bad client"})");
  });
  // No terminal: a prompt would fail the run.
  auto r = Run({"configure", "--profile", "p2", "--key", "k2", "--secret", "given-s3cret"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Zel configured to use new clientId and secret\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error when authenticating. Error: error status code\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error: error status code\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
  ExpectNowhere("given-s3cret", r.err);
  // The new profile stays, beside the old one, owner-only.
  EXPECT_EQ(Credentials(),
            "default:\n    key: k0\n    secret: s0\np2:\n    key: k2\n    secret: given-s3cret\n");
  EXPECT_EQ(ModeOf(CredentialsPath()), 0600);
}

// Of the pairs given, profile is applied and "other" is dropped without an error. The rewrite
// places the new profile line after the profiles block and keeps unknown keys, including the
// difference between the number 1 and the quoted "2".
TEST_F(ConfigureE2e, SetChangesTheDefaultProfileAndKeepsEveryOtherKey) {
  WriteFreshConfig();
  WriteConfig(Config() +
              "profiles:\n    default:\n        region: us-east-1\ncustom-key:\n    nested:\n"
              "        - 1\n        - \"2\"\n");
  ASSERT_TRUE(home_.WriteFile(CredentialsPath(),
                              "default:\n    key: k0\n    secret: s0\np1:\n    key: p1-key\n"
                              "    secret: p1-secret\n"));
  // Everything before the profiles block, taken from the file itself so that the expectations do
  // not depend on what the fresh config contains.
  const std::string head = Config().substr(0, Config().find("profiles:"));

  auto r = Run({"configure", "set", "profile=p1", "other=x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Config(), head +
                          "profiles:\n    default:\n        region: us-east-1\nprofile: p1\n"
                          "custom-key:\n    nested:\n        - 1\n        - \"2\"\n");

  // Three parts: ignored; the file is rewritten as it was.
  std::string before = Config();
  r = Run({"configure", "set", "profile=a=b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Config(), before);

  // The next run takes the profile, and with it that profile's key.
  r = Run({"auth", "token"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(idp_.Requests().empty());
  EXPECT_NE(idp_.Requests().back().body.find(R"("clientId":"p1-key","secret":"p1-secret")"),
            std::string::npos);

  // Without arguments nothing is read or written; without a file, an error.
  ASSERT_EQ(std::remove(ConfigPath().c_str()), 0);
  r = Run({"configure", "set"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(home_.ReadFile(ConfigPath()).has_value());
  r = Run({"configure", "set", "profile=p1"});
  EXPECT_EQ(r.exit_code, 1);
  // The usage text follows this error at once, whereas a failed authentication in `configure`
  // prints none.
  EXPECT_EQ(r.err.rfind("Error: open " + ConfigPath() + ": no such file or directory\nUsage:", 0),
            0u)
      << r.err;
  EXPECT_FALSE(home_.ReadFile(ConfigPath()).has_value());
}

// --- temporary credentials ---------------------------------------------------

constexpr char kIntegrations[] =
    "GET /api/v1/cloud/integrations?cloud_entity=123456789012&cloud_provider=aws&status=connected";
// Holds int-1, the id of the first integration listed, so with two entries this route is reached
// only when the program picks that one and not int-2.
constexpr char kAwsTemporary[] =
    "POST /api/v1/cloud/integrations/int-1/temporary-credentials?cloud_provider=aws";
constexpr char kOrgCredentials[] = "POST /api/v1/aws-creds/generate-temporary-credentials";
// A secret with a quote, JSON-escaped characters and a shell expansion.
constexpr char kAwsSecret[] = "sec'ret<&>$HOME";

// Adds a ready config and runs through Zel, so these tests come with a key and secret already
// supplied.
class CredentialsE2e : public ConfigureE2e {
 protected:
  void SetUp() override {
    ConfigureE2e::SetUp();
    WriteFreshConfig();
  }
  testfixtures::ProcessResult Creds(std::vector<std::string> args,
                                    const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "configure");
    return Zel(std::move(args), env);
  }
  // Standard output is left out, since printing the credentials there is the command's job;
  // standard error and usage events must not contain them. "ya29" is only the start of the cloud
  // token, so it also catches a shortened one.
  void ExpectSecretsKept(const testfixtures::ProcessResult& r) {
    for (const char* s : {kAwsSecret, "sess-tok", "ya29"}) {
      EXPECT_EQ(r.err.find(s), std::string::npos) << r.err;
      for (const auto& req : analytics_.Requests()) {
        EXPECT_EQ(req.body.find(s), std::string::npos);
      }
    }
    ExpectSecretKept(r);
  }
};

TEST_F(CredentialsE2e, AccountCredentialsAsJsonAndAsShellLines) {
  // The secret can stand in this JSON as it is, because none of its characters needs escaping on
  // input; the program escapes <, & and > on output.
  Routes(api_,
         {{kIntegrations, Canned::Json("200 OK", R"([{"id":"int-1"},{"id":"int-2"}])")},
          {kAwsTemporary,
           Canned::Json("200 OK", std::string(R"({"cloud_access_key":"AKIA1",)") +
                                      R"("cloud_access_token":"sec'ret<&>$HOME",)" +
                                      R"("cloud_session_token":"sess-tok",)" +
                                      R"("expiry":"2030-01-01T00:00:00Z","provider":"aws"})")}});
  auto json = Creds({"generate-aws-credentials", "--account", "123456789012"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // No region was given and the answer has none, so us-east-2 is filled in. The provider member is
  // not passed on, and no newline follows.
  EXPECT_EQ(json.out,
            R"({"accessKeyId":"AKIA1","accountId":"123456789012","expires":"2030-01-01T00:00:00Z",)"
            R"("region":"us-east-2","secretAccessKey":"sec'ret\u003c\u0026\u003e$HOME",)"
            R"("sessionToken":"sess-tok"})");
  EXPECT_EQ(json.err, "");
  ExpectSecretsKept(json);

  auto eval = Creds({"generate-aws-credentials", "--account", "123456789012", "--format", "eval",
                     "--region", "eu-west-1"});
  ASSERT_EQ(eval.exit_code, 0) << eval.err;
  // Inside single quotes the shell expands nothing, so $HOME stays literal. A quote in the value
  // closes the string, adds an escaped quote and reopens it: sec'ret becomes 'sec'\''ret'.
  EXPECT_EQ(eval.out,
            "export AWS_ACCOUNT_ID='123456789012'\nexport AWS_ACCESS_KEY_ID='AKIA1'\n"
            "export AWS_SECRET_ACCESS_KEY='sec'\\''ret<&>$HOME'\n"
            "export AWS_SESSION_TOKEN='sess-tok'\nexport AWS_REGION='eu-west-1'\n");
  ExpectSecretsKept(eval);
  // A shell reads back exactly the values.
  auto shell = testfixtures::RunProcess(
      {"bash", "-c",
       "eval \"$(cat)\"; printf '%s|%s|%s' \"$AWS_SECRET_ACCESS_KEY\" \"$AWS_SESSION_TOKEN\" "
       "\"$AWS_REGION\""},
      Env(), {eval.out, home_.Work()});
  EXPECT_EQ(shell.out, std::string(kAwsSecret) + "|sess-tok|eu-west-1") << shell.err;

  EXPECT_EQ(Called(api_),
            (std::vector<std::string>{kIntegrations, kAwsTemporary, kIntegrations, kAwsTemporary}));
}

TEST_F(CredentialsE2e, OrganisationCredentialsLeaveUnsetMembersOut) {
  Routes(api_, {{kOrgCredentials,
                 Canned::Json("200 OK", R"({"accessKeyId":"AKIA2","secretAccessKey":"x",)"
                                        R"("region":"ap-south-1"})")}});
  auto json = Creds({"generate-aws-credentials", "--region", "ap-south-1"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // Members absent from the answer are omitted in JSON, while the eval form below still prints all
  // five lines and sets the absent ones to ''.
  EXPECT_EQ(json.out, R"({"accessKeyId":"AKIA2","region":"ap-south-1","secretAccessKey":"x"})");
  EXPECT_EQ(RequestOn(api_, kOrgCredentials).body, "{\"region\":\"ap-south-1\"}\n");

  auto eval = Creds({"generate-aws-credentials", "--format", "eval"});
  ASSERT_EQ(eval.exit_code, 0) << eval.err;
  EXPECT_EQ(eval.out,
            "export AWS_ACCOUNT_ID=''\nexport AWS_ACCESS_KEY_ID='AKIA2'\n"
            "export AWS_SECRET_ACCESS_KEY='x'\nexport AWS_SESSION_TOKEN=''\n"
            "export AWS_REGION='ap-south-1'\n");
}

// The account number steers a case through the routes: 123456789012 has no integration, 777 finds
// int-1 whose credentials request gets a 404, and 888 finds int-8 and succeeds, which leaves the
// format as its only problem.
TEST_F(CredentialsE2e, FailuresEndWithStatusOneAndNothingOnStandardOutput) {
  const std::string integrations = "GET /api/v1/cloud/integrations?cloud_entity=";
  const std::string temporary = "POST /api/v1/cloud/integrations/";
  Routes(api_, {{kOrgCredentials, Canned::Json("500 Internal Server Error", R"({"error":"x"})")},
                {kIntegrations, Canned::Json("200 OK", "[]")},
                {integrations + "777&cloud_provider=aws&status=connected",
                 Canned::Json("200 OK", R"([{"id":"int-1"}])")},
                {kAwsTemporary, Canned::Json("404 Not Found",
                                             R"({"code":"E404","message":"no such integration"})")},
                {integrations + "888&cloud_provider=aws&status=connected",
                 Canned::Json("200 OK", R"([{"id":"int-8"}])")},
                {temporary + "int-8/temporary-credentials?cloud_provider=aws",
                 Canned::Json("200 OK", R"({"cloud_access_token":"sess-tok","expiry":"e"})")}});
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;        // the end of standard error
    // Searching for empty text succeeds at position 0, so cases that leave this out pass that
    // check.
    std::string logged = "";  // a line logged before it
  } cases[] = {
      // Without an account a failed request used to end with status 0.
      {"organisation request fails",
       {"generate-aws-credentials", "--format", "eval"},
       "Error: 500 Internal Server Error\n"},
      {"no connected integration",
       {"generate-aws-credentials", "--account", "123456789012"},
       "Error: failed to find cloud integration for 123456789012\n"},
      {"temporary credentials refused",
       {"generate-aws-credentials", "--account", "777"},
       "Error: 404 Not Found\n",
       R"({"code":"E404","message":"no such integration"})"
       "\n"},
      // The credentials are requested before the format is looked at.
      {"unknown format",
       {"generate-aws-credentials", "--account", "888", "--format", "yaml"},
       "Error: invalid format specified. Only 'json' and 'eval' are supported\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Creds(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // Without this guard the unsigned subtraction below would wrap for a short output and substr
    // would throw.
    ASSERT_GE(r.err.size(), c.error.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error) << r.err;
    EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos);
    ExpectSecretsKept(r);
  }
  auto called = Called(api_);
  ASSERT_FALSE(called.empty());
  // Depends on the unknown-format case being last; it shows that the credentials had been
  // requested when the format was refused.
  EXPECT_EQ(called.back(), temporary + "int-8/temporary-credentials?cloud_provider=aws");
}

TEST_F(CredentialsE2e, GcpTokenAsIndentedJsonAndAsAShellLine) {
  // Unlike the AWS list, this query has no status filter.
  const char* list = "GET /api/v1/cloud/integrations?cloud_entity=proj-1&cloud_provider=gcp";
  const char* temporary =
      "POST /api/v1/cloud/integrations/g-1/temporary-credentials?cloud_provider=gcp";
  Routes(api_, {{list, Canned::Json("200 OK", R"([{"id":"g-1"}])")},
                {temporary, Canned::Json("200 OK", R"({"cloud_access_token":"ya29.a'b<",)"
                                                   R"("expiry":"x","provider":"gcp"})")}});
  auto json = Creds({"generate-gcp-credentials", "--project", "proj-1"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // Only the token is printed, indented by four spaces; expiry and provider are dropped. The
  // single quote stays as it is in JSON and is escaped in the eval line below.
  EXPECT_EQ(json.out, "{\n    \"access_token\": \"ya29.a'b\\u003c\"\n}");
  ExpectSecretsKept(json);

  // The required project may come from the environment.
  auto eval = Creds({"generate-gcp-credentials", "--format", "eval"}, {{"ZEL_PROJECT", "proj-1"}});
  ASSERT_EQ(eval.exit_code, 0) << eval.err;
  EXPECT_EQ(eval.out, "export CLOUDSDK_AUTH_ACCESS_TOKEN='ya29.a'\\''b<'\n");
  ExpectSecretsKept(eval);

  auto missing = Creds({"generate-gcp-credentials"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  // The message must open standard error, so nothing may be logged before the missing flag is
  // reported.
  EXPECT_EQ(missing.err.rfind("Error: required flag(s) \"project\" not set\n", 0), 0u)
      << missing.err;
}

}  // namespace
}  // namespace platform_e2e

/*
 * Checks the token command in two ways: `RunToken` called directly with canned identity-provider
 * answers, then `auth token` run through the command tree with flags. Both look at what was
 * printed and at the body of the last request sent.
 */
#include "cmd/zel/cmd/auth/auth.h"

#include <gtest/gtest.h>

#include "tests/command_test_fixture.h"

namespace cmd::auth {
namespace {

class TokenTest : public testfixtures::CommandTest {};

TEST_F(TokenTest, PrintsTheBareTokenOrFailsWithNothingPrinted) {
  const struct {
    const char* status;
    const char* body;
    bool ok;
    const char* out;
  } cases[] = {
      {"200 OK", R"({"accessToken":"tok-abc","expiresIn":60})", true, "tok-abc"},
      {"401 Unauthorized", R"({"message":"bad key"})", false, ""},
      {"200 OK", "<html>", false, ""},
  };
  for (const auto& c : cases) {
    idp_.Enqueue(Canned::Json(c.status, c.body));
    TokenOptions o{.platform = platform_};
    o.io = Io();
    // The stream is shared by the cases; without this the second one would still see "tok-abc".
    out_.str("");
    errors::Status st = RunToken(o);
    EXPECT_EQ(st.ok(), c.ok) << c.body;
    EXPECT_EQ(out_.str(), c.out) << c.body;
    // The framework keeps printing the usage text after a failure.
    EXPECT_FALSE(o.io.silence_usage);
  }
  // The last request came from the "<html>" case, where the body fails to parse although the
  // status is 200.
  auto sent = idp_.Requests().back();
  EXPECT_NE(sent.body.find(R"("clientId":"client-1","secret":"s3cr3t-value")"), std::string::npos);
}

TEST_F(TokenTest, TheTreeBindsKeyAndSecretForTheRun) {
  auto r = Zel({"auth", "token", "--key", "k2", "--secret", "s2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing was queued, so this is the fixture's own default answer.
  EXPECT_EQ(r.out, "tok-1");
  auto sent = idp_.Requests().back();
  EXPECT_NE(sent.body.find(R"("clientId":"k2","secret":"s2")"), std::string::npos) << sent.body;

  idp_.Enqueue(Canned::Json("403 Forbidden", "{}"));
  r = Zel({"auth", "token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: error status code\nUsage:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace cmd::auth

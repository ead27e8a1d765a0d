/*
 * Runs `RunGenerateConfig` against canned servers, without a command tree, and checks the error,
 * the usage flag, the file on disk and the requests sent. The table covers a saved file, a refused
 * download and a missing name; the second test makes the token request fail.
 */
#include "cmd/zel/cmd/ci/ci.h"

#include <gtest/gtest.h>

#include "pkg/errors/values.h"
#include "tests/command_test_fixture.h"

namespace cmd::ci {
namespace {

class GenerateConfigTest : public testfixtures::CommandTest {};

TEST_F(GenerateConfigTest, DownloadsTheCiFileOrLeavesTheOldOne) {
  const struct {
    const char* name;
    command::Args args;
    const char* answer_status;  // nullptr: no answer expected
    const char* error;          // nullptr: success
    bool usage;                 // the usage text follows the error
    const char* file;           // gitlab-ci.yaml afterwards
  } cases[] = {
      {"saved", {"gitlab"}, "200 OK", nullptr, false, "stages: [build]\n"},
      {"server refuses", {"gitlab"}, "404 Not Found", "error code in response", false, "old\n"},
      {"no name", {}, nullptr, "the name of the ci is required", true, "old\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same old file, so "old\n" afterwards shows that a failure left it
    // untouched.
    ASSERT_TRUE(home_.WriteFile("gitlab-ci.yaml", "old\n"));
    // The request count runs on across the cases, so each is judged by the difference: 1 when an
    // answer was queued, 0 when the name is missing.
    std::size_t before = api_.RequestCount();
    if (c.answer_status) {
      api_.Enqueue(std::string(c.answer_status) == "200 OK"
                       ? Canned::Text("200 OK", "text/yaml", "stages: [build]\n")
                       : Canned::Json(c.answer_status, R"({"error":"no such file"})"));
    }
    GenerateConfigOptions o{.platform = platform_, .args = c.args};
    o.io = Io();
    errors::Status st = RunGenerateConfig(o);
    if (c.error) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.error);
    } else {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    }
    // Only the missing name returns before the flag is set.
    EXPECT_EQ(o.io.silence_usage, !c.usage);
    EXPECT_EQ(home_.ReadFile("gitlab-ci.yaml"), c.file);
    EXPECT_EQ(api_.RequestCount() - before, c.answer_status ? 1u : 0u);
    if (c.answer_status) {
      EXPECT_EQ(api_.Requests().back().target, "/api/v1/media/download/gitlab-ci.yaml");
      // The token is the whole header value, with no scheme word such as "Bearer" before it.
      EXPECT_EQ(api_.Requests().back().Header("Authorization"), "tok-1");
    }
  }
  // One token for the whole run, asked for before the arguments are looked at.
  EXPECT_EQ(idp_.RequestCount(), 1u);
}

TEST_F(GenerateConfigTest, AFailedTokenRequestEndsTheCommand) {
  idp_.Enqueue(Canned::Json("401 Unauthorized", "{}"));
  GenerateConfigOptions o{.platform = platform_, .args = {"gitlab"}};
  o.io = Io();
  errors::Status st = RunGenerateConfig(o);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "error status code");
  // Without a token there is no client, so the API server must not be contacted at all.
  EXPECT_EQ(api_.RequestCount(), 0u);
  EXPECT_FALSE(home_.ReadFile("gitlab-ci.yaml").has_value());
}

}  // namespace
}  // namespace cmd::ci

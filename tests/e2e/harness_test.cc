// The end-to-end harness: the built program is found through ZEL_BINARY and
// runs in a temporary HOME with exactly the environment a test gives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/process_runner.h"
#include "tests/temp_home.h"

namespace {

TEST(E2eHarnessTest, RunsTheBuiltProgram) {
  const char* binary = std::getenv("ZEL_BINARY");
  ASSERT_NE(binary, nullptr);
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
  ASSERT_NE(std::getenv("ZEL_SOURCE_DIR"), nullptr);

  testfixtures::TempHome home;
  auto env = testfixtures::CurrentEnvironment();
  env["HOME"] = home.Home();
  testfixtures::ProcessResult r = testfixtures::RunProcess({binary, "--help"}, env);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.out.empty() && r.err.empty());
}

}  // namespace

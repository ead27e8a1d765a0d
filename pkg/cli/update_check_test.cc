/*
 * Exercises the update check against fake servers, a settable clock and a config file rewritten
 * for each case. The tables pair a stored time and server answer with the expected request count,
 * result, log line and stored time afterwards. Separate tests cover missing settings, a missing
 * config file and a refused token request.
 */
#include "pkg/cli/update_check.h"

#include "pkg/cli/config_files.h"
#include "tests/platform_test_fixture.h"

namespace cli {
namespace {

// Adds an existing config file to the base fixture; without one the check stops before it looks at
// any time.
class UpdateCheckTest : public testfixtures::PlatformTest {
 protected:
  // The base SetUp has to run first, because state_ and platform_ are used right after it.
  void SetUp() override {
    testfixtures::PlatformTest::SetUp();
    const Config& s = *state_.CLISettings;
    ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists({s.ZelFolder, s.ConfigFile, s.CredentialFile},
                                                     platform_.disk)
                    .ok());
  }
};

TEST_F(UpdateCheckTest, ChecksHourlyAndRecordsOnlyAnUpToDateTool) {
  using std::chrono::minutes;
  const timeutil::Time now =
      timeutil::FromSys(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6)) +
      std::chrono::hours(9);
  // The server's version strings need not be full ones: "1.0", "0.1" and "v0.15.4" all parse,
  // while "" and "latest" do not and leave the stored time alone. Against "0.15.4-rc1" the tool's
  // 0.15.4 is not older, since a pre-release ranks below its release, so the time is recorded.
  const struct {
    int minutes_ago;  // -1: no time recorded yet
    const char* min;
    const char* latest;
    bool asks;
    const char* error;  // nullptr: no error
    bool records;
    const char* notice;  // the Info line, if any
  } cases[] = {
      {59, "0.1.0", "0.15.4", false, nullptr, false, nullptr},
      {60, "0.1.0", "0.15.4", true, nullptr, true, nullptr},
      {-1, "0.1.0", "0.15.4", true, nullptr, true, nullptr},
      {120, "0.16.0", "0.16.0", true,
       "zel-cli 0.15.4 is not supported. Min supported version: 0.16.0", false, nullptr},
      {120, "1.0", "1.0", true, "zel-cli 0.15.4 is not supported. Min supported version: 1.0",
       false, nullptr},
      {120, "0.15.4", "0.15.5", true, nullptr, false,
       "New version of zel-cli is available. Please update to version 0.15.5"},
      {120, "0.1", "v0.15.4", true, nullptr, true, nullptr},
      {120, "0.1", "0.15.4+build.9", true, nullptr, true, nullptr},
      {120, "0.1", "0.15.4-rc1", true, nullptr, true, nullptr},
      {120, "", "0.15.4", true, nullptr, false, nullptr},
      {120, "0.1", "latest", true, nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.minutes_ago) + " " + c.min + " " + c.latest);
    ConfigFile file;
    file.Version = "1.0";
    // With -1 the member stays unset, which the check treats as due, just like an old time.
    if (c.minutes_ago >= 0) file.LastUpdateCheckTime = now - minutes(c.minutes_ago);
    ASSERT_TRUE(WriteConfigFile(state_.CLISettings->ConfigFile, file, platform_.disk).ok());
    // The server's count runs on through the loop, so each case looks only at the difference from
    // here.
    std::size_t before = api_.RequestCount();
    std::string answer = std::string(R"({"cli_version_info":{"latest_version":")") + c.latest +
                         R"(","min_supported_version":")" + c.min + R"("}})";
    // The handler captures `answer` by value, because it stays installed after this iteration's
    // string is gone.
    api_.SetHandler(
        [answer](const testfixtures::RecordedRequest&) { return Canned::Json("200 OK", answer); });
    // A new capture for each case keeps an earlier notice from counting as this one's.
    testfixtures::LogCapture log;

    clock_.Set(now);
    auto st = CheckForUpdates(platform_, "0.15.4");

    EXPECT_EQ(api_.RequestCount() - before, c.asks ? 1u : 0u);
    if (c.error) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().Message(), c.error);
    } else {
      EXPECT_TRUE(st.ok());
    }
    auto after = ReadConfigFile(state_.CLISettings->ConfigFile, platform_.disk);
    ASSERT_TRUE(after.ok());
    if (c.records) {
      EXPECT_EQ(after->LastUpdateCheckTime, now);
    } else {
      // The stored time must survive unchanged, whether the check was skipped, failed or found a
      // newer version.
      EXPECT_EQ(after->LastUpdateCheckTime, file.LastUpdateCheckTime);
    }
    if (c.notice) {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{c.notice});
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

// A time far in the future asks nothing; one far in the past (but not the
// zero time) asks and is replaced.
TEST_F(UpdateCheckTest, TimesOfAnyYearCompareExactly) {
  const timeutil::Time now =
      timeutil::FromSys(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6));
  // `now` is midnight on 6 May, so 23:00 the day before is exactly one hour back and asks, while
  // one nanosecond later is just under the hour and does not. The outer rows would show an
  // overflow if the subtraction wrapped around.
  const struct {
    const char* last;
    bool asks;
  } cases[] = {
      {"9999-12-31T23:59:59.999999999Z", false},
      {"2024-05-05T23:00:00.000000001Z", false},
      {"2024-05-05T23:00:00Z", true},
      {"0001-01-02T00:00:00Z", true},
  };
  // One answer serves every row: 0.15.4 is both current and supported, so a row that asks must
  // also store `now`.
  api_.SetHandler([](const testfixtures::RecordedRequest&) {
    return Canned::Json(
        "200 OK",
        R"({"cli_version_info":{"latest_version":"0.15.4","min_supported_version":"0.1.0"}})");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    ConfigFile file;
    file.Version = "1.0";
    file.LastUpdateCheckTime = *timeutil::ParseTimestamp(c.last);
    ASSERT_TRUE(WriteConfigFile(state_.CLISettings->ConfigFile, file, platform_.disk).ok());
    std::size_t before = api_.RequestCount();
    clock_.Set(now);
    ASSERT_TRUE(CheckForUpdates(platform_, "0.15.4").ok());
    EXPECT_EQ(api_.RequestCount() - before, c.asks ? 1u : 0u);
    auto after = ReadConfigFile(state_.CLISettings->ConfigFile, platform_.disk);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->LastUpdateCheckTime, c.asks ? now : file.LastUpdateCheckTime);
  }
}

// Without settings (a configuration file there all the same) nothing is
// read or asked.
TEST_F(UpdateCheckTest, WithoutSettingsAsksNothing) {
  state_.CLISettings.reset();
  EXPECT_TRUE(CheckForUpdates(platform_, "0.15.4").ok());
  // The identity server is counted as well, since a token request alone would already be traffic.
  EXPECT_EQ(idp_.RequestCount() + api_.RequestCount(), 0u);
}

using UpdateCheckWithoutConfigTest = testfixtures::PlatformTest;

// This alias of the base fixture skips the SetUp that creates the config file, so the read fails
// and the check ends there.
TEST_F(UpdateCheckWithoutConfigTest, AsksNothing) {
  EXPECT_TRUE(CheckForUpdates(platform_, "0.15.4").ok());
  EXPECT_EQ(idp_.RequestCount() + api_.RequestCount(), 0u);
  // The check must not create the file as a side effect.
  EXPECT_FALSE(home_.ReadFile(state_.CLISettings->ConfigFile).has_value());
}

TEST_F(UpdateCheckTest, FailedFetchWarnsAndGoesOn) {
  ConfigFile file;
  file.Version = "1.0";
  ASSERT_TRUE(WriteConfigFile(state_.CLISettings->ConfigFile, file, platform_.disk).ok());
  // The token request is refused, so the fetch fails before the API is reached, which the zero
  // request count below confirms.
  idp_.Enqueue(Canned::Json("401 Unauthorized", R"({"message":"who?"})"));
  EXPECT_TRUE(CheckForUpdates(platform_, "0.15.4").ok());
  auto lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, as the failing request may log lines of its own before it.
  EXPECT_EQ(lines.back(), "Unable to fetch information about latest version");
  EXPECT_EQ(api_.RequestCount(), 0u);
  auto after = ReadConfigFile(state_.CLISettings->ConfigFile, platform_.disk);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->LastUpdateCheckTime.has_value());
}

}  // namespace
}  // namespace cli

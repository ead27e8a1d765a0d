// The update check in the pre-run step of every command, seen through
// `version` (which sends no usage event).
#include <chrono>
#include <ctime>

#include "tests/e2e/platform_fixture.h"

namespace platform_e2e {
namespace {

// A UTC time stamp `minutes` before now, as "config.yaml" stores it.
std::string MinutesAgo(int minutes) {
  std::time_t t = std::time(nullptr) - minutes * 60;
  std::tm tm{};
  // The stamp ends in Z, so the time has to be broken down as UTC and not as local time.
  gmtime_r(&t, &tm);
  // A stamp such as 2023-09-06T10:08:12Z takes 20 characters and a terminating null, which fits.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class UpdateE2e : public PlatformE2e {
 protected:
  // The minimum comes first in the arguments but second in the body. The handler keeps its own
  // copy of the body, because it runs after this method has returned.
  void Answer(const std::string& min, const std::string& latest) {
    std::string body = R"({"cli_version_info":{"latest_version":")" + latest +
                       R"(","min_supported_version":")" + min + R"("}})";
    api_.SetHandler(
        [body](const testfixtures::RecordedRequest&) { return Canned::Json("200 OK", body); });
  }
  std::string Config() {
    return home_.ReadFile(home_.Home() + "/.velkoran/config.yaml").value_or("");
  }
};

TEST_F(UpdateE2e, AskedOnlyWhenAnHourHasPassed) {
  Answer("0.1.0", "0.15.4");
  WriteConfig("config-version: \"1.0\"\nlast-update-check-time: " + MinutesAgo(59) + "\n");
  auto r = Zel({"version"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Version: 0.15.4\n\nBuiltOn: 2023-09-06T10:08:12Z\n\n");
  EXPECT_EQ(idp_.RequestCount() + api_.RequestCount(), 0u);

  // Exactly 60 minutes already counts as an hour passed, while 59 above does not.
  WriteConfig("config-version: \"1.0\"\nlast-update-check-time: " + MinutesAgo(60) + "\n");
  r = Zel({"version"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(api_.RequestCount(), 1u);
  EXPECT_EQ(idp_.RequestCount(), 1u);
  // Up to date: the time of this check is recorded, so the next run asks nothing.
  EXPECT_EQ(Config().find(MinutesAgo(60)), std::string::npos) << Config();
  r = Zel({"version"});
  EXPECT_EQ(api_.RequestCount(), 1u);
  EXPECT_TRUE(Analytics().empty());
}

TEST_F(UpdateE2e, UnsupportedVersionEndsTheRun) {
  WriteConfig("config-version: \"1.0\"\n");
  // Both are above the running 0.15.4; the second shows that a version with only two parts is
  // compared as well.
  for (const char* min : {"0.16.0", "1.0"}) {
    Answer(min, min);
    auto r = Zel({"version"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              std::string("Your version of zel-cli is outdated and has been deprecated. Please "
                          "update zel-cli to the latest version to continue usage. Error message: "
                          "zel-cli 0.15.4 is not supported. Min supported version: ") +
                  min + "\n");
    // No check time is recorded, so the next round asks again and sees its own minimum.
    EXPECT_EQ(Config(), "config-version: \"1.0\"\n");
  }
  // Not even a wrapped command reports anything.
  auto r = Zel({"context", "-e", "prod", "-r", "eu-west-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Analytics().empty());
}

TEST_F(UpdateE2e, NewerVersionIsAnnouncedOnEveryRun) {
  WriteConfig("config-version: \"1.0\"\n");
  Answer("0.1.0", "0.15.5");
  for (int run = 1; run <= 2; ++run) {
    auto r = Zel({"version"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Searching backwards from position 0 can match only at the very start, so the notice has to
    // come before any other output.
    EXPECT_EQ(
        r.err.rfind("New version of zel-cli is available. Please update to version 0.15.5\n", 0),
        0u)
        << r.err;
    // The first run stored no check time, so the second asks again and the count equals the run
    // number.
    EXPECT_EQ(api_.RequestCount(), static_cast<std::size_t>(run));
  }
  EXPECT_EQ(Config(), "config-version: \"1.0\"\n");
}

TEST_F(UpdateE2e, FetchFailureOnlyWarns) {
  WriteConfig("config-version: \"1.0\"\n");
  // The failure is put on the identity provider, so the check ends before the platform is asked.
  idp_.Enqueue(Canned::Json("500 Internal Server Error", "oops"));
  auto r = Zel({"version"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Unable to fetch information about latest version\nVersion: 0.15.4"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(api_.RequestCount(), 0u);
  ExpectSecretKept(r);
}

TEST_F(UpdateE2e, NoConfigFileNoCheck) {
  // With this minimum a check would end the run with exit code 1, so a success also shows that
  // none was made.
  Answer("9.0.0", "9.0.0");
  auto r = Zel({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(idp_.RequestCount() + api_.RequestCount(), 0u);
}

}  // namespace
}  // namespace platform_e2e

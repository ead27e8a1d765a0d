#include "pkg/cli/config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pkg/errors/values.h"
#include "tests/temp_dir_test.h"

namespace cli {
namespace {

using testfixtures::TempDirTest;
files::Disk& disk_ = files::RealDiskInstance();
using yamlio::EmitYAML;

using ConfigFilesTest = TempDirTest;

TEST_F(ConfigFilesTest, CreatesFolderAndFilesWithOwnerModes) {
  ::umask(022);
  ZelPaths paths = PathsUnder(Dir());
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  EXPECT_EQ(Mode(paths.ZelFolder), 0700u);
  EXPECT_EQ(Mode(paths.ConfigFile), 0600u);
  EXPECT_EQ(Mode(paths.CredentialFile), 0600u);
  EXPECT_EQ(Read(paths.ConfigFile), "config-version: \"1.0\"\n");
  EXPECT_EQ(Read(paths.CredentialFile), "");

  // Existing files are left as they are.
  Put(paths.ConfigFile, "profile: p\n", 0644);
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  EXPECT_EQ(Read(paths.ConfigFile), "profile: p\n");
  EXPECT_EQ(Mode(paths.ConfigFile), 0644u);

  // Credentials end up 0600 after every write, whatever the file had.
  ::chmod(paths.CredentialFile.c_str(), 0644);
  ASSERT_TRUE(
      WriteCredentialFile(paths.CredentialFile, {{"p1", {"k", "s"}}, {"e", {}}}, disk_).ok());
  EXPECT_EQ(Mode(paths.CredentialFile), 0600u);
  EXPECT_EQ(Read(paths.CredentialFile), "e: {}\np1:\n    key: k\n    secret: s\n");
}

TEST_F(ConfigFilesTest, ConfigFileRoundTripKeepsUndeclaredKeys) {
  const std::string text =
      "tessary-server: api.example:8443\n"
      "config-version: 1.0\n"
      "profiles:\n"
      "    p2:\n"
      "        region: \"1.0\"\n"
      "    default:\n"
      "        environment-name: e\n"
      "        eks-name:\n"
      "last-update-check-time: 2023-09-06T10:08:12.250Z\n"
      "custom:\n"
      "    - 1\n"
      "    - \"2\"\n"
      "profile: p2\n";
  auto doc = yamlio::ParseYAML(text);
  ASSERT_TRUE(doc.ok());
  auto file = DecodeConfigFile(*doc);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(file->Version, "1.0");
  EXPECT_EQ(file->DefaultProfile, "p2");
  EXPECT_EQ(file->Profiles["default"]["eks-name"], "");
  ASSERT_TRUE(file->LastUpdateCheckTime.has_value());

  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(yamlio::EmitYAML(EncodeConfigFile(*file)),
            "config-version: \"1.0\"\n"
            "last-update-check-time: 2023-09-06T10:08:12.25Z\n"
            "profiles:\n"
            "    default:\n"
            "        eks-name: \"\"\n"
            "        environment-name: e\n"
            "    p2:\n"
            "        region: \"1.0\"\n"
            "profile: p2\n"
            "tessary-server: api.example:8443\n"
            "custom:\n"
            "    - 1\n"
            "    - \"2\"\n");
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  EXPECT_NE(yamlio::EmitYAML(EncodeConfigFile(*file))
                .find("\nlast-update-check-time: 2023-09-06T12:08:12.25+02:00\n"),
            std::string::npos);
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(ConfigFilesTest, DecodeFailuresAndOldLayout) {
  const char* bad[] = {
      "profiles: text\n",
      "config-version: [1]\n",
      "last-update-check-time: yesterday\n",
      "profiles:\n    p:\n        region: [a]\n",
      "just text\n",
  };
  for (const char* text : bad) {
    auto doc = yamlio::ParseYAML(text);
    ASSERT_TRUE(doc.ok()) << text;
    auto f = DecodeConfigFile(*doc);
    ASSERT_FALSE(f.ok()) << text;
    EXPECT_EQ(f.error().Message().rfind("yaml: unmarshal errors:\n  line ", 0), 0u) << text;
  }
  auto empty = yamlio::ParseYAML("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(DecodeConfigFile(*empty).ok());
  EXPECT_TRUE(DecodeCredentialFile(*empty).ok());

  auto old = yamlio::ParseYAML(
      "key: k\nsecret: s\nenvironment-name: e\nregion: r\neks-name: n\nprofile: p\n"
      "last-update-check-time: 2023-01-02 03:04:05\n");
  ASSERT_TRUE(old.ok());
  auto token = DecodeApiTokenConfig(*old);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token->ClientID, "k");
  EXPECT_EQ(token->ClientSecret, "s");
  EXPECT_EQ(token->EksName, "n");
  EXPECT_EQ(token->Profile, "p");
  ASSERT_TRUE(token->LastUpdateCheckTime.has_value());
  EXPECT_EQ(token->LastUpdateCheckTime->time_since_epoch(),
            std::chrono::sys_days(std::chrono::year(2023) / 1 / 2).time_since_epoch() +
                std::chrono::hours(3) + std::chrono::minutes(4) + std::chrono::seconds(5));
}

}  // namespace
}  // namespace cli

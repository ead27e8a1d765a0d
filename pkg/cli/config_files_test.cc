/*
 * Exercises the two configuration files on a real disk: the modes they are created with, which
 * records a write refuses, how documents decode and encode, and the read-change-write cycle under
 * the folder's lock. A test derives its paths from `Dir()`, usually creates the folder and files
 * first, plants text with `Put` and then compares the exact text on disk, so key order, quoting
 * and indentation are part of what is checked. The time zone and the umask belong to the whole
 * process, so a test that depends on one sets it itself before the step concerned.
 */
#include "pkg/cli/config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pkg/errors/values.h"
#include "pkg/files/files.h"
#include "tests/temp_dir_test.h"

namespace cli {
namespace {

using testfixtures::TempDirTest;
// Shared by the tests as the ordinary disk. The lock test uses it only for its setup and hands the
// updates a disk of its own.
files::Disk& disk_ = files::RealDiskInstance();
using yamlio::EmitYAML;

using ConfigFilesTest = TempDirTest;

// With umask 022 a plain create would give 0755 and 0644, so seeing 0700 and 0600 shows that the
// modes are asked for explicitly.
TEST_F(ConfigFilesTest, CreatesFolderAndFilesWithOwnerModes) {
  ::umask(022);
  ZelPaths paths = PathsUnder(Dir());
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  EXPECT_EQ(Mode(paths.ZelFolder), 0700u);
  EXPECT_EQ(Mode(paths.ConfigFile), 0600u);
  EXPECT_EQ(Mode(paths.CredentialFile), 0600u);
  // The quotes matter: a bare 1.0 is a number to a YAML reader, while the version is a text.
  EXPECT_EQ(Read(paths.ConfigFile), "config-version: \"1.0\"\n");
  EXPECT_EQ(Read(paths.CredentialFile), "");

  // Existing files are left as they are.
  Put(paths.ConfigFile, "profile: p\n", 0644);
  // A second call with everything in place must succeed and touch neither the text nor the looser
  // 0644 mode.
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  EXPECT_EQ(Read(paths.ConfigFile), "profile: p\n");
  EXPECT_EQ(Mode(paths.ConfigFile), 0644u);

  // Credentials end up 0600 after every write, whatever the file had.
  ::chmod(paths.CredentialFile.c_str(), 0644);
  // Entry "e" has neither key nor secret. Both empty fields are left out but the entry itself
  // stays, as `e: {}`, and it comes before "p1" because the map is sorted by name.
  ASSERT_TRUE(
      WriteCredentialFile(paths.CredentialFile, {{"p1", {"k", "s"}}, {"e", {}}}, disk_).ok());
  EXPECT_EQ(Mode(paths.CredentialFile), 0600u);
  EXPECT_EQ(Read(paths.CredentialFile), "e: {}\np1:\n    key: k\n    secret: s\n");
}

// What the reader would not take back is refused and the old file stays;
// any UTF-8 text is written, a key of any length too.
TEST_F(ConfigFilesTest, WritesOnlyWhatReadsBack) {
  ZelPaths paths = PathsUnder(Dir());
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  const std::string old_config = Read(paths.ConfigFile);
  // Each name and value goes into both files, and `written` is the outcome expected of both
  // writes. YAML limits a plain `key:` to 1,024 characters, hence the names of 1,024 and 1,025.
  // The 256 control characters take at least four characters each once escaped, so with two quotes
  // they reach 1,026. The last value fills the size limit alone, and the keys around it push the
  // text over.
  const struct {
    std::string name;  // a profile name
    std::string value;
    bool written;
  } cases[] = {
      {"prod-\xc3\xa9t\xc3\xa9", "\xf0\x9f\x9a\x80 \xe2\x82\xac", true},
      {std::string(1024, 'p'), "v", true},
      {std::string(1025, 'p'), "v", true},          // an explicit "? " key
      {std::string(256, '\x01'), "\n  x\n", true},  // quoted past 1,024 characters
      {"p", "a\xff", false},
      {"p", "\xc3", false},          // cut short
      {"p", "\xc0\xaf", false},      // overlong "/"
      {"p", "\xed\xa0\x80", false},  // a UTF-16 surrogate
      {"p", std::string(files::kMaxConfigFileBytes, 'v'), false},
  };
  for (const auto& c : cases) {
    ConfigFile config;
    config.Version = kConfigVersion;
    config.Profiles[c.name]["environment-name"] = c.value;
    errors::Status st = WriteConfigFile(paths.ConfigFile, config, disk_);
    errors::Status creds =
        WriteCredentialFile(paths.CredentialFile, {{c.name, {c.value, "s"}}}, disk_);
    // The sizes identify a failing case, since the texts themselves may be invalid UTF-8 or as
    // long as the size limit.
    EXPECT_EQ(st.ok(), c.written) << c.name.size() << " " << c.value.size();
    EXPECT_EQ(creds.ok(), c.written) << c.name.size() << " " << c.value.size();
    if (c.written) {
      auto back = ReadConfigFile(paths.ConfigFile, disk_);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back->Profiles, config.Profiles);
      auto creds_back = ReadCredentialFile(paths.CredentialFile, disk_);
      ASSERT_TRUE(creds_back.ok());
      // `operator[]` would insert an empty entry for a lost name, but that still fails here
      // because no value in the table is empty.
      EXPECT_EQ((*creds_back)[c.name].Key, c.value);
      // Puts the starting text back, so that a later refused case can be compared with
      // `old_config`.
      Put(paths.ConfigFile, old_config, 0600);
      continue;
    }
    // `rfind` with position 0 can match only at the start, so this is a prefix test; the reason
    // after the colon is left open.
    EXPECT_EQ(st.error().Message().rfind("refusing to write " + paths.ConfigFile + ": ", 0), 0u)
        << st.error().Message();
    EXPECT_EQ(Read(paths.ConfigFile), old_config);
  }
}

// The input mixes the cases that a rewrite could lose: undeclared keys before and between declared
// ones, profiles out of order, an unquoted version, a null value, and a list holding both a number
// and a quoted digit.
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
  // The unquoted 1.0 must keep its source text; going through a number could turn it into "1".
  EXPECT_EQ(file->Version, "1.0");
  EXPECT_EQ(file->DefaultProfile, "p2");
  // This alone would also pass if the key were absent, as `operator[]` yields "". The `eks-name:
  // ""` line in the output below proves that the null was kept as an empty text.
  EXPECT_EQ(file->Profiles["default"]["eks-name"], "");
  ASSERT_TRUE(file->LastUpdateCheckTime.has_value());

  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The stamp is written in local time, so the zone is fixed first, and `tzset` makes the C
  // library pick it up. The fraction .250 loses its trailing zero, declared fields come first, and
  // undeclared keys follow in file order.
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
  // Berlin is on summer time in September, so 10:08 UTC becomes 12:08 with +02:00: the same
  // instant in another notation.
  EXPECT_NE(yamlio::EmitYAML(EncodeConfigFile(*file))
                .find("\nlast-update-check-time: 2023-09-06T12:08:12.25+02:00\n"),
            std::string::npos);
  ::unsetenv("TZ");
  ::tzset();
}

// Go's zero time and year-9999 stamps read, compare and write back exactly:
// the zero time counts as none (and is left out when written), the other is
// kept to the nanosecond.
TEST_F(ConfigFilesTest, TimesOfEveryYearReadCompareAndWriteBack) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ZelPaths paths = PathsUnder(Dir());
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  // A 64-bit count of nanoseconds from 1970 spans only about the years 1677 to 2262, so these
  // stamps need a wider type. The last one lies a single nanosecond after the zero time and must
  // already count as a real time.
  const struct {
    const char* stamp;
    bool kept;
  } cases[] = {
      {"0001-01-01T00:00:00Z", false},
      {"9999-12-31T23:59:59.999999999Z", true},
      {"0001-01-01T00:00:00.000000001Z", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    // The same line serves as input and as expected output, which works because the zone is UTC
    // and the stamp is written with "Z".
    const std::string line = std::string("last-update-check-time: ") + c.stamp + "\n";
    Put(paths.ConfigFile, "config-version: \"1.0\"\n" + line + "profile: p\n", 0600);
    auto file = ReadConfigFile(paths.ConfigFile, disk_);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    ASSERT_EQ(file->LastUpdateCheckTime.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(*file->LastUpdateCheckTime, *timeutil::ParseTimestamp(c.stamp));
      EXPECT_GT(*file->LastUpdateCheckTime, timeutil::kZeroTime);
    }
    // A change that does nothing still rewrites the whole file, and that is what drops the zero
    // stamp's line.
    ASSERT_TRUE(UpdateConfigFile(paths, disk_, [](ConfigFile&) { return errors::Ok(); }).ok());
    EXPECT_EQ(Read(paths.ConfigFile),
              "config-version: \"1.0\"\n" + (c.kept ? line : "") + "profile: p\n");
  }
  ::unsetenv("TZ");
  ::tzset();
}

// Each bad text is valid YAML with a value of the wrong kind: a text for a map, a list for a text,
// a word for a time, a list inside a profile, and a bare text as the whole document.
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
    // Parsing has to succeed, so that the failure below can only come from the decoder.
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
  // The stamp names no zone and is read as UTC: midnight of 2 January 2023 plus 3 h, 4 min and 5
  // s.
  EXPECT_EQ(*token->LastUpdateCheckTime,
            timeutil::FromSys(std::chrono::sys_days(std::chrono::year(2023) / 1 / 2)) +
                std::chrono::hours(3) + std::chrono::minutes(4) + std::chrono::seconds(5));
}

// The keys of an entry are read without regard to case, as the binding of
// the flags reads them: an entry written by hand keeps its key and secret
// when another entry is added.
TEST_F(ConfigFilesTest, CredentialKeysInAnyCaseSurviveAnUpdate) {
  ZelPaths paths = PathsUnder(Dir());
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  Put(paths.CredentialFile, "hand:\n    Key: K1\n    SECRET: S1\n", 0600);
  // Adding "p2" sends "hand" through decoding and encoding as well. A key that the decoder missed
  // would vanish from the file; here both return in lower case.
  ASSERT_TRUE(UpdateCredentialFile(paths, disk_, [](CredentialFile& c) {
                c["p2"] = {"k2", "s2"};
                return errors::Ok();
              }).ok());
  EXPECT_EQ(Read(paths.CredentialFile),
            "hand:\n    key: K1\n    secret: S1\np2:\n    key: k2\n    secret: s2\n");
}

TEST_F(ConfigFilesTest, UpdatesReadChangeAndWriteBack) {
  ZelPaths paths = PathsUnder(Dir());
  auto set_profile = [](ConfigFile& f) {
    f.DefaultProfile = "p1";
    return errors::Ok();
  };
  // Generic, so that the same refusal fits both the configuration record and the credential map.
  auto refuse = [](auto&) { return errors::Status(errors::Error("no")); };

  // No folder yet: the configuration is not created, the read error comes back.
  bool called = false;
  auto missing = UpdateConfigFile(paths, disk_, [&](ConfigFile&) {
    called = true;
    return errors::Ok();
  });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(FailedStep(missing.error()), UpdateStep::kRead);
  // The folder is missing too, yet the error has to name the file that could not be opened, not
  // the folder or its lock.
  EXPECT_EQ(missing.error().Message(), "open " + paths.ConfigFile + ": no such file or directory");
  EXPECT_FALSE(called);

  // Credentials: folder and both files are made, other entries stay.
  ASSERT_TRUE(UpdateCredentialFile(paths, disk_, [](CredentialFile& c) {
                c["p1"] = {"k1", "s1"};
                return errors::Ok();
              }).ok());
  // The second update must keep "p1", and the empty secret of "p2" is left out of the text.
  ASSERT_TRUE(UpdateCredentialFile(paths, disk_, [](CredentialFile& c) {
                c["p2"] = {"k2", ""};
                return errors::Ok();
              }).ok());
  EXPECT_EQ(Read(paths.CredentialFile), "p1:\n    key: k1\n    secret: s1\np2:\n    key: k2\n");
  EXPECT_EQ(Mode(paths.CredentialFile), 0600u);

  // This succeeds now because the credentials update created "config.yaml" too; the version line
  // comes from that creation.
  ASSERT_TRUE(UpdateConfigFile(paths, disk_, set_profile).ok());
  EXPECT_EQ(Read(paths.ConfigFile), "config-version: \"1.0\"\nprofile: p1\n");

  // A change that fails writes nothing, and its error comes back as it was.
  auto refused = UpdateConfigFile(paths, disk_, refuse);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(FailedStep(refused.error()), UpdateStep::kChange);
  auto refused_credentials = UpdateCredentialFile(paths, disk_, refuse);
  ASSERT_FALSE(refused_credentials.ok());
  EXPECT_EQ(FailedStep(refused_credentials.error()), UpdateStep::kChange);
  EXPECT_EQ(refused_credentials.error().Message(), "no");
  EXPECT_EQ(Read(paths.ConfigFile), "config-version: \"1.0\"\nprofile: p1\n");
  EXPECT_EQ(Read(paths.CredentialFile), "p1:\n    key: k1\n    secret: s1\np2:\n    key: k2\n");

  // An unparsable file is never replaced.
  Put(paths.ConfigFile, "profiles: [\n", 0600);
  // The unclosed bracket fails while reading, so `set_profile` cannot put a nearly empty record
  // over text that the user may still repair.
  auto broken = UpdateConfigFile(paths, disk_, set_profile);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(FailedStep(broken.error()), UpdateStep::kRead);
  EXPECT_EQ(Read(paths.ConfigFile), "profiles: [\n");
  bool changed = false;
  Put(paths.CredentialFile, "p1: [\n", 0600);
  auto broken_credentials = UpdateCredentialFile(paths, disk_, [&](CredentialFile&) {
    changed = true;
    return errors::Ok();
  });
  ASSERT_FALSE(broken_credentials.ok());
  EXPECT_EQ(FailedStep(broken_credentials.error()), UpdateStep::kRead);
  EXPECT_FALSE(changed);
  EXPECT_EQ(Read(paths.CredentialFile), "p1: [\n");
}

// The folder's lock refused: neither update reads on, changes or writes; the
// lock's error comes back as a failed read.
TEST_F(ConfigFilesTest, UpdatesWithoutTheFoldersLockChangeNothing) {
  // Only the lock is refused; everything else acts on the real disk. An update that went on
  // without the lock would therefore succeed and be noticed.
  struct NoLocks : files::RealDisk {
    errors::Result<std::unique_ptr<files::FolderLock>> LockFolder(
        const std::string& path) override {
      return errors::Error("lock " + path + ": no locks available");
    }
  } disk;
  ZelPaths paths = PathsUnder(Dir());
  // The setup uses the disk whose locks work, so the files exist and a missing file cannot be the
  // cause of the errors below.
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths, disk_).ok());
  Put(paths.CredentialFile, "p1:\n    key: k1\n", 0600);
  bool called = false;
  auto config = UpdateConfigFile(paths, disk, [&](ConfigFile&) {
    called = true;
    return errors::Ok();
  });
  auto credentials = UpdateCredentialFile(paths, disk, [&](CredentialFile&) {
    called = true;
    return errors::Ok();
  });
  // Both updates must report the lock's own message unchanged, under the step `kRead`.
  for (const auto* st : {&config, &credentials}) {
    ASSERT_FALSE(st->ok());
    EXPECT_EQ(FailedStep(st->error()), UpdateStep::kRead);
    EXPECT_EQ(st->error().Message(), "lock " + paths.ZelFolder + ": no locks available");
  }
  EXPECT_FALSE(called);
  EXPECT_EQ(Read(paths.ConfigFile), "config-version: \"1.0\"\n");
  EXPECT_EQ(Read(paths.CredentialFile), "p1:\n    key: k1\n");
}

}  // namespace
}  // namespace cli

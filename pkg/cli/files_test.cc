/*
 * Checks the file helpers (parsing by type, writing YAML and plain text, base64, path splitting)
 * and then the configuration files' creation and decoding. Each test works in a new directory
 * under /tmp that is also the current directory, so bare names such as "a.yaml" land there. The
 * current directory belongs to the whole process, so these tests cannot share one process in
 * parallel.
 */
#include "pkg/cli/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pkg/cli/config_files.h"
#include "pkg/errors/values.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty current directory and removes it afterwards with whatever the test left
// in it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cli_files_test_XXXXXX";
    // `mkdtemp` writes the chosen name over the X's, so the template has to be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The process must step out before the directory goes; otherwise the next `SetUp` would fail
    // when asking for a current directory that no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  static mode_t Mode(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits, so the result compares directly with values such as 0600.
    // `stat` follows symbolic links, so a link reports its target's mode.
    return st.st_mode & 07777;
  }
  // A missing file reads as "", just like an empty one; where that matters, a `Mode` check shows
  // that the file exists.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const fs::path& p, const std::string& text, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the text is written before the
    // mode is set. The explicit `chmod` makes the mode exact whatever the umask, and also for a
    // file that already existed.
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }
  fs::path dir_;
  fs::path old_cwd_;
};

using FilesTest = TempDirTest;

TEST_F(FilesTest, ReadAndParseByType) {
  Put("v.yaml", "a: 1.0\nb: [x]\n", 0644);
  Put("v.json", "{\"a\": \"1.0\", \"n\": 2, \"z\": null}", 0644);
  auto yaml = ReadAndParse("v.yaml", "yaml");
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ((*yaml)["b"][0].Scalar(), "x");
  auto yml = ReadAndParse("v.yaml", "yml");
  ASSERT_TRUE(yml.ok());
  auto json = ReadAndParse("v.json", "json");
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(FormatGoValue((*json)["a"]), "1.0");  // a JSON text stays a text
  EXPECT_EQ(FormatGoValue((*json)["n"]), "2");
  EXPECT_TRUE((*json)["z"].IsNull());

  // Type names are matched with regard to case, so "YAML" is refused although "yaml" works.
  auto upper = ReadAndParse("v.yaml", "YAML");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error(), errors::ErrInvalidFileType);
  // Both the file and the type are bad here. The open error wins, so the file is read before the
  // type is judged.
  auto missing = ReadAndParse("missing.yaml", "toml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open missing.yaml: no such file or directory");
  // The type argument decides the parser, so YAML text is not accepted as JSON.
  EXPECT_FALSE(ReadAndParse("v.yaml", "json").ok());
}

TEST_F(FilesTest, WriteYAMLNormalisesTheName) {
  // The four names all lead to "a.yaml"; "a.yml.yaml" loses both endings first. Removing the file
  // before each write keeps an earlier pass from satisfying the check.
  for (const char* name : {"a.yml", "a.yaml", "a", "a.yml.yaml"}) {
    fs::remove("a.yaml");
    ASSERT_TRUE(WriteYAML(YamlValue::Map().Add("k", YamlValue::Text("v")), name, false).ok());
    EXPECT_EQ(Read("a.yaml"), "k: v\n") << name;
  }
  EXPECT_EQ(NormaliseYAMLName("yaml"), "yaml.yaml");  // too short to strip
  EXPECT_EQ(NormaliseYAMLName("x.yml"), "x.yaml");
}

TEST_F(FilesTest, WriteFileFoldersAndModes) {
  ::umask(022);
  // Both missing folders are made on the way. Under umask 022 the usual 0666 and 0777 become the
  // 0644 and 0755 expected here.
  ASSERT_TRUE(WriteFile("one", "out/sub/x.yaml", false).ok());
  EXPECT_EQ(Read("out/sub/x.yaml"), "one");
  EXPECT_EQ(Mode("out/sub/x.yaml"), 0644u);
  EXPECT_EQ(Mode("out/sub"), 0755u);

  // Owner-only over an existing looser file leaves 0600.
  Put("secret.yaml", "old", 0644);
  ASSERT_TRUE(WriteFile("new", "secret.yaml", true).ok());
  EXPECT_EQ(Read("secret.yaml"), "new");
  EXPECT_EQ(Mode("secret.yaml"), 0600u);

  // Without it an existing file keeps its own mode.
  Put("plain.txt", "old", 0640);
  // 0640 is neither the 0644 of a new file nor the owner-only 0600, so it can only have come from
  // the existing file.
  ASSERT_TRUE(WriteFile("new", "plain.txt", false).ok());
  EXPECT_EQ(Mode("plain.txt"), 0640u);

  // A write through a symbolic link replaces the target, not the link.
  fs::create_symlink("plain.txt", "link.txt");
  ASSERT_TRUE(WriteFile("via link", "link.txt", false).ok());
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(Read("plain.txt"), "via link");

  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(".")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  // A folder in the way fails and is reported.
  fs::create_directory("busy");
  EXPECT_FALSE(WriteFile("x", "busy", false).ok());
  Put("file", "", 0644);
  // "file" is a regular file, so no folder of that name can be made to hold "inner.txt".
  EXPECT_FALSE(WriteFile("x", "file/inner.txt", false).ok());
}

TEST_F(FilesTest, Base64AndPathSplit) {
  // Six bytes make two full groups of three, so there is no padding. The final "?" ends in six one
  // bits, value 63, which the standard alphabet writes as "/" and the URL variant as "_".
  Put("b.txt", "hello?", 0644);
  auto got = ReadFileAndParseToBase64("b.txt");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->first, "hello?");
  EXPECT_EQ(got->second, "aGVsbG8/");
  // Two bytes fill three characters, and one "=" completes the group of four.
  EXPECT_EQ(ToBase64("ab"), "YWI=");
  EXPECT_EQ(ToBase64(""), "");
  EXPECT_FALSE(ReadFileAndParseToBase64("none").ok());
  // The flag tells whether the path had a folder part; a bare name gives false and an empty
  // folder.
  EXPECT_EQ(removeBaseFromPath("out/sub/x.yaml"), std::make_pair(true, std::string("out/sub")));
  EXPECT_EQ(removeBaseFromPath("x.yaml"), std::make_pair(false, std::string()));
}

using ConfigFilesTest = TempDirTest;

TEST_F(ConfigFilesTest, CreatesFolderAndFilesWithOwnerModes) {
  ::umask(022);
  ZelPaths paths = PathsUnder(dir_.string());
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths).ok());
  EXPECT_EQ(Mode(paths.ZelFolder), 0700u);
  EXPECT_EQ(Mode(paths.ConfigFile), 0600u);
  EXPECT_EQ(Mode(paths.CredentialFile), 0600u);
  EXPECT_EQ(Read(paths.ConfigFile), "config-version: \"1.0\"\n");
  EXPECT_EQ(Read(paths.CredentialFile), "");

  // Existing files are left as they are.
  Put(paths.ConfigFile, "profile: p\n", 0644);
  ASSERT_TRUE(CreateConfigFolderAndFileIfNotExists(paths).ok());
  EXPECT_EQ(Read(paths.ConfigFile), "profile: p\n");
  EXPECT_EQ(Mode(paths.ConfigFile), 0644u);

  // Credentials end up 0600 after every write, whatever the file had.
  ::chmod(paths.CredentialFile.c_str(), 0644);
  // The empty entry "e" must survive as `e: {}`, sorted before "p1", and the write must tighten
  // the 0644 set just above.
  ASSERT_TRUE(WriteCredentialFile(paths.CredentialFile, {{"p1", {"k", "s"}}, {"e", {}}}).ok());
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
  auto doc = ParseYAML(text);
  ASSERT_TRUE(doc.ok());
  auto file = DecodeConfigFile(*doc);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(file->Version, "1.0");
  EXPECT_EQ(file->DefaultProfile, "p2");
  // `operator[]` cannot tell a null from a missing key; the encoded text below does, by showing
  // `eks-name: ""`.
  EXPECT_EQ(file->Profiles["default"]["eks-name"], "");
  ASSERT_TRUE(file->LastUpdateCheckTime.has_value());

  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The output depends on the local zone, hence the switch to UTC first. Profiles come out sorted,
  // and the undeclared keys move behind the declared ones.
  EXPECT_EQ(EmitYAML(EncodeConfigFile(*file)),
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
  // The same instant in Berlin's summer time: two hours later on the clock, with the offset
  // written out.
  EXPECT_NE(EmitYAML(EncodeConfigFile(*file))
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
    auto doc = ParseYAML(text);
    // The text must pass as YAML first, so that the error checked below is the decoder's.
    ASSERT_TRUE(doc.ok()) << text;
    auto f = DecodeConfigFile(*doc);
    ASSERT_FALSE(f.ok()) << text;
    EXPECT_EQ(f.error().Message().rfind("yaml: unmarshal errors:\n  line ", 0), 0u) << text;
  }
  auto empty = ParseYAML("");
  ASSERT_TRUE(empty.ok());
  // An empty document reads as an empty record in both decoders, which lets a freshly created,
  // empty "credentials.yaml" be read.
  EXPECT_TRUE(DecodeConfigFile(*empty).ok());
  EXPECT_TRUE(DecodeCredentialFile(*empty).ok());

  auto old = ParseYAML(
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
  // Without a zone the stamp counts as UTC, so the expected value is built from the calendar day
  // plus the time of day, independent of the local zone.
  EXPECT_EQ(token->LastUpdateCheckTime->time_since_epoch(),
            std::chrono::sys_days(std::chrono::year(2023) / 1 / 2).time_since_epoch() +
                std::chrono::hours(3) + std::chrono::minutes(4) + std::chrono::seconds(5));
}

}  // namespace
}  // namespace cli

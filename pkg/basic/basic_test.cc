/*
 * Checks the environment name rule, the region list and region name form, the folder walk with its
 * file reader, and the lexical path join. The name, region and join tests are pure calls on
 * literal input. The folder tests build real trees under a temporary root that their fixture
 * creates before each test and removes after it, and they check both the order of results and what
 * is left after a failure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "pkg/basic/aws_regions.h"
#include "pkg/basic/dirs.h"
#include "pkg/basic/names.h"
#include "pkg/errors/values.h"

namespace basic {
namespace {

TEST(NameCheckTest, AcceptsOnlyShortLowerCaseNamesStartingWithALetter) {
  // 31 characters is the longest name accepted; the list of bad names holds 32, one past the
  // limit.
  for (std::string ok :
       {std::string("a"), std::string("a1"), std::string("prod2"), std::string(31, 'x')}) {
    EXPECT_TRUE(CheckIfNameIsValidAndReturnError(ok).ok()) << ok;
  }
  for (std::string bad : {std::string(""), std::string("1a"), std::string("Prod"),
                          std::string("pro-d"), std::string("pro_d"), std::string("a "),
                          std::string(32, 'x'), std::string("caf\xc3\xa9")}) {
    auto st = CheckIfNameIsValidAndReturnError(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error(), errors::ErrInvalidEnvironmentName);
  }
}

TEST(AwsRegionsTest, KeepsItsOrder) {
  const auto& r = AWSRegions();
  // An ASSERT, since the fixed indexes below would read out of range in a shorter list.
  ASSERT_EQ(r.size(), 23u);
  EXPECT_EQ(r.front(), "us-east-2");
  EXPECT_EQ(r[1], "us-east-1");
  EXPECT_EQ(r[13], "cn-north-1");
  EXPECT_EQ(r[18], "eu-south-1");
  EXPECT_EQ(r.back(), "sa-east-1");
  // Each has the form of a region name; what the form refuses is tried where
  // regions reach host names (pkg/aws) and the AWS CLI's files.
  for (const std::string& region : r) EXPECT_TRUE(IsAWSRegionName(region)) << region;
  EXPECT_TRUE(IsAWSRegionName("us-gov-west-1"));
  // The prefix "eu-" is 3 bytes and "-1" is 2, so 59 letters reach the limit of 64 exactly.
  EXPECT_TRUE(IsAWSRegionName("eu-" + std::string(59, 'a') + "-1"));   // 64 bytes
  EXPECT_FALSE(IsAWSRegionName("eu-" + std::string(60, 'a') + "-1"));  // 65
  // The name's letters and digits at their edges, and the bytes beside them.
  EXPECT_TRUE(IsAWSRegionName("us-az09-0"));
  EXPECT_TRUE(IsAWSRegionName("us-east-9"));
  for (const char* beside :
       {"us-a`-1", "us-a{-1", "us-a/-1", "us-a:-1", "us-east-/", "us-east-:"}) {
    EXPECT_FALSE(IsAWSRegionName(beside)) << beside;
  }
  // Neither the name nor the number may be empty.
  EXPECT_FALSE(IsAWSRegionName("us--1"));
  EXPECT_FALSE(IsAWSRegionName("us-east-"));
  EXPECT_FALSE(IsAWSRegionName(""));
  EXPECT_FALSE(IsAWSRegionName("us-east-1\n"));
}

// Gives each test its own folder, named after the process and the test, so that runs side by side
// do not share files.
class DirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("basic-dirs-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, which would otherwise
    // turn up in the listings.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root_, ignored);
  }
  void Write(const std::string& rel, const std::string& text) {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the caller goes on.
    std::ofstream(p) << text;
  }
  std::string Dir() const { return root_.string(); }
  std::filesystem::path root_;
};

TEST_F(DirsTest, ListsFilesDepthFirstInNameOrder) {
  Write("b", "B");
  Write("c", "C");
  Write("a/z", "Z");
  Write("a/deeper/y", "Y");
  std::filesystem::create_directories(root_ / "empty");
  // A link to a folder is listed as a path and not entered. If it were followed, the files under
  // "a" would appear twice.
  std::filesystem::create_symlink(root_ / "a", root_ / "link");

  // The "/./" ending shows that paths are cleaned: none of the expected ones contains it.
  DirListing listing = RecurseThroughDir(Dir() + "/./");
  ASSERT_TRUE(listing.status.ok()) << listing.status.error().Message();
  std::vector<std::string> want{Dir() + "/a/deeper/y", Dir() + "/a/z", Dir() + "/b", Dir() + "/c",
                                Dir() + "/link"};
  EXPECT_EQ(listing.paths, want);
}

TEST_F(DirsTest, ReadsEveryFileIntoTheMap) {
  Write("b", "bee");
  Write("a/z", "zed");
  // The entry already in the map must survive, since reading adds to the map and does not clear
  // it.
  std::map<std::string, std::string> files{{"keep", "me"}};
  ASSERT_TRUE(ReadAllFilesAndPutInMap(Dir(), files).ok());
  std::map<std::string, std::string> want{
      {"keep", "me"}, {Dir() + "/a/z", "zed"}, {Dir() + "/b", "bee"}};
  EXPECT_EQ(files, want);
}

TEST_F(DirsTest, FailuresKeepWhatCameBefore) {
  std::map<std::string, std::string> files;
  auto st = ReadAllFilesAndPutInMap(Dir() + "/missing", files);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "open " + Dir() + "/missing: No such file or directory");
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(RecurseThroughDir(Dir() + "/missing").paths.empty());

  // A file that cannot be read (a link to nothing) stops the walk.
  Write("0", "0");
  Write("a/x", "1");
  // The link is listed like a file, so the walk succeeds and opening it fails. In name order "0"
  // and "a/x" are read before "b", and "c" is never reached.
  std::filesystem::create_symlink(root_ / "nowhere", root_ / "b");
  Write("c", "2");
  st = ReadAllFilesAndPutInMap(Dir(), files);
  ASSERT_FALSE(st.ok());
  std::map<std::string, std::string> before{{Dir() + "/0", "0"}, {Dir() + "/a/x", "1"}};
  EXPECT_EQ(files, before);

  // A folder that cannot be listed, whoever runs the test: one whose path is
  // longer than the system takes, built one level at a time.
  int fd = ::open((root_ / "a").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Twenty levels of 250 bytes make more than 5000, past Linux's PATH_MAX of 4096. mkdirat and
  // openat take one short name relative to the open parent, so the limit does not stop the
  // building.
  const std::string level(250, 'd');
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  DirListing listing = RecurseThroughDir(Dir());
  ASSERT_FALSE(listing.status.ok());
  // "0" sorts before "a" and is kept. The failure deep inside "a" drops whatever was found there
  // and ends the walk before "b" and "c".
  EXPECT_EQ(listing.paths, std::vector<std::string>{Dir() + "/0"});
}

TEST(JoinPathTest, CleansLexically) {
  const struct {
    const char *dir, *name, *want;
  } cases[] = {
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"./a//b/", "c", "a/b/c"},
      {"a/b/..", "c", "a/c"},
      {"/..", "x", "/x"},
      {"..", "x", "../x"},
      {"a", "", "a"},
      {"", "", ""},
      {"a/..", "", "."},
      // Climbing two levels or more, kept as written.
      {"..", "../x", "../../x"},
      {"../..", "../a/b", "../../../a/b"},
      {"a/../..", "../x", "../../x"},
      {"", "../../x/..", "../.."},
      {"/a/..", "../../x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " " << c.name;
}

}  // namespace
}  // namespace basic

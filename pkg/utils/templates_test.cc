/*
 * Checks how template files are named and how clashes are settled, using files in a temporary
 * folder, and then the once-per-process cache.
 */
#include "pkg/utils/templates.h"

#include <gtest/gtest.h>

#include "tests/log_capture.h"
#include "tests/temp_dir_test.h"

namespace utils {
namespace {

class TemplatesTest : public testfixtures::TempDirTest {};

TEST_F(TemplatesTest, NamesFromBaseNamesAndDuplicatesChosenInPathOrder) {
  Put(Dir() + "/t/a.yaml", "A", 0644);
  Put(Dir() + "/t/sub/b.values.yaml", "B", 0644);
  Put(Dir() + "/t/x/dup.yaml", "from x", 0644);
  Put(Dir() + "/t/y/dup.yaml", "from y", 0644);
  // Created before the call so that the clash warning is captured.
  testfixtures::LogCapture log;
  auto m = BuildTemplatesMap(Dir() + "/t");
  EXPECT_EQ(m, (std::map<std::string, std::string>{
                   {"a-yaml", "A"}, {"b-values-yaml", "B"}, {"dup-yaml", "from x"}}));
  EXPECT_TRUE(log.Mentions("share the name dup-yaml; using " + Dir() + "/t/x/dup.yaml"));
  EXPECT_TRUE(BuildTemplatesMap(Dir() + "/missing").empty());
}

TEST_F(TemplatesTest, ReadOnceAndCopiedPerCaller) {
  // The file must exist before the first call in the process, since that call fixes the cached
  // map. Another test calling the function earlier would leave "one-yaml" out.
  Put(std::string(kTemplatesDir) + "/one.yaml", "1", 0644);
  auto first = GetParametersFileWithTemplatesPopulated();
  EXPECT_EQ(first, (std::map<std::string, std::string>{{"one-yaml", "1"}}));
  // Alters the returned map in three ways; the later call must show none of them.
  first["one-yaml"] = "changed";
  first.erase("one-yaml");
  first["new"] = "x";
  Put(std::string(kTemplatesDir) + "/two.yaml", "2", 0644);  // not seen: read once
  EXPECT_EQ(GetParametersFileWithTemplatesPopulated(),
            (std::map<std::string, std::string>{{"one-yaml", "1"}}));
}

}  // namespace
}  // namespace utils

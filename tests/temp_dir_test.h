// A GoogleTest fixture over `TempHome`: each test runs in a fresh working
// directory (and HOME), with small helpers to put, read and inspect files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/temp_home.h"

namespace testfixtures {

class TempDirTest : public ::testing::Test {
 protected:
  /// The working directory of the test.
  const std::string& Dir() const { return home_.Work(); }
  /// The permission bits of `path`.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  /// The content of `path`, "" when it cannot be read.
  std::string Read(const std::string& path) const { return home_.ReadFile(path).value_or(""); }
  /// Writes `text` to `path` and sets its mode.
  void Put(const std::string& path, const std::string& text, mode_t mode) const {
    ASSERT_TRUE(home_.WriteFile(path, text)) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  TempHome home_;
};

}  // namespace testfixtures

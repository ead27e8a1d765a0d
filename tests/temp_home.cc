/*
 * Swaps two process-wide settings, HOME and the current directory, for folders under a fresh root,
 * and puts the old values back on destruction. The file helpers join relative paths to the stored
 * work folder, so they do not depend on the current directory.
 */
#include "tests/temp_home.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/temp_folder.h"

namespace testfixtures {

namespace fs = std::filesystem;

TempHome::TempHome() {
  root_ = MakeTempFolder(TempBase(), "zel-test");
  if (root_.empty()) {
    std::perror("TempHome: mkdtemp");
    std::abort();
  }
  home_ = root_ + "/home";
  work_ = root_ + "/work";
  fs::create_directories(home_);
  fs::create_directories(work_);
  // An unset HOME stays distinct from an empty one, so the destructor can unset it again.
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  old_cwd_ = fs::current_path().string();
  setenv("HOME", home_.c_str(), 1);
  fs::current_path(work_);
}

TempHome::~TempHome() {
  std::error_code ec;
  // The folder is left before it is removed; the error_code overloads report failure without
  // throwing from the destructor.
  fs::current_path(old_cwd_, ec);
  if (old_home_) {
    setenv("HOME", old_home_->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  fs::remove_all(root_, ec);
}

bool TempHome::WriteFile(const std::string& path, const std::string& text) const {
  fs::path p = fs::path(path).is_absolute() ? fs::path(path) : fs::path(work_) / path;
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::optional<std::string> TempHome::ReadFile(const std::string& path) const {
  fs::path p = fs::path(path).is_absolute() ? fs::path(path) : fs::path(work_) / path;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testfixtures

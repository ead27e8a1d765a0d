// A temporary HOME and working directory for one test.
//
// On construction it makes a fresh folder, points HOME at "<folder>/home"
// and changes the current directory to "<folder>/work" (both created). On
// destruction it restores HOME and the current directory and removes the
// whole folder. Tests that use it must not run on several threads at once
// (HOME and the current directory belong to the process).
//
//   testfixtures::TempHome home;
//   WriteSomething(home.Home() + "/.velkoran/config.yaml");
#pragma once

#include <optional>
#include <string>

namespace testfixtures {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  /// The folder HOME points at.
  const std::string& Home() const { return home_; }
  /// The current directory while this object lives.
  const std::string& Work() const { return work_; }
  /// The folder holding both.
  const std::string& Root() const { return root_; }

  /// Writes `text` to `path` (relative paths are taken from `Work()`),
  /// creating missing parent folders. Returns false on failure.
  bool WriteFile(const std::string& path, const std::string& text) const;
  /// The whole content of `path`, or nothing when it cannot be read.
  std::optional<std::string> ReadFile(const std::string& path) const;

 private:
  std::string root_, home_, work_;
  std::optional<std::string> old_home_;
  std::string old_cwd_;
};

}  // namespace testfixtures

// The process environment, behind an interface so tests can use a map.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace config {

/// Read and write access to environment variables. The real implementation is
/// `ProcessEnvironment`; `MapEnvironment` serves tests.
class Environment {
 public:
  using Vars = std::vector<std::pair<std::string, std::string>>;

  virtual ~Environment() = default;
  /// The value of `name`, or nothing when the variable is not present.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  /// Sets `name` to `value`, replacing an earlier value (which is then no
  /// longer one a ".env" set).
  virtual void Set(const std::string& name, const std::string& value) = 0;
  /// Sets each of `vars` (names distinct, none empty, no NUL anywhere) that is
  /// not present yet, all at once, and remembers those as set from a ".env".
  virtual void AddFromDotenv(const Vars& vars) = 0;
  /// Whether `name` holds the value a ".env" gave it.
  bool FromDotenv(const std::string& name) const { return dotenv_.count(name) > 0; }
  /// The names a ".env" set.
  const std::unordered_set<std::string>& DotenvNames() const { return dotenv_; }

 protected:
  std::unordered_set<std::string> dotenv_;
};

/// The environment of this process (getenv/setenv; `AddFromDotenv` puts a
/// new `environ` in place in one pass, however many names it adds).
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
  void Set(const std::string& name, const std::string& value) override;
  void AddFromDotenv(const Vars& vars) override;
};

/// An environment held in a map.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> Get(const std::string& name) const override;
  void Set(const std::string& name, const std::string& value) override {
    vars_[name] = value;
    dotenv_.erase(name);
  }
  void AddFromDotenv(const Vars& vars) override;
  const std::map<std::string, std::string>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
};

/// The shared process environment.
Environment& ProcessEnv();

}  // namespace config

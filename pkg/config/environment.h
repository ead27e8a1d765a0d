// The process environment, behind an interface so tests can use a map.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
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
  /// longer the one a ".env" gave).
  virtual void Set(const std::string& name, const std::string& value) = 0;
  /// Sets each of `vars` (names distinct, none empty, no NUL anywhere) that is
  /// not present yet, all at once, as set from a ".env".
  virtual void AddFromDotenv(const Vars& vars) = 0;
  /// Whether `name` holds the value a ".env" gave it.
  virtual bool FromDotenv(const std::string& name) const = 0;
  /// The names that hold the values a ".env" gave them.
  virtual std::vector<std::string> DotenvNames() const = 0;
};

/// The environment of this process (getenv/setenv; `AddFromDotenv` puts a
/// new `environ` in place in one pass, however many names it adds).
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
  void Set(const std::string& name, const std::string& value) override;
  void AddFromDotenv(const Vars& vars) override;
  bool FromDotenv(const std::string& name) const override;
  std::vector<std::string> DotenvNames() const override;

 private:
  bool Added(const char* entry) const;
  // The text of the entries `AddFromDotenv` made: an entry (or a value
  // `getenv` gives) within it is still the file's; one that setenv or
  // putenv has since replaced lies elsewhere.
  std::vector<std::pair<const char*, const char*>> added_;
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
  bool FromDotenv(const std::string& name) const override { return dotenv_.count(name) > 0; }
  std::vector<std::string> DotenvNames() const override { return {dotenv_.begin(), dotenv_.end()}; }
  const std::map<std::string, std::string>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
  std::set<std::string> dotenv_;
};

/// The shared process environment.
Environment& ProcessEnv();

}  // namespace config

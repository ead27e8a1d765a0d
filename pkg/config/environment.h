// The environment zel's own readers see, behind an interface so tests can use
// a map.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace config {

/// Read access to environment variables, with the values a ".env" gave for
/// the names the environment lacks. The real implementation is
/// `ProcessEnvironment`; `MapEnvironment` serves tests.
class Environment {
 public:
  using Vars = std::vector<std::pair<std::string, std::string>>;

  virtual ~Environment() = default;
  /// The value of `name`, or nothing when the variable is not present.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  /// Takes each of `vars` (names distinct, none empty, no NUL anywhere) that
  /// is not present yet, all at once, as given by a ".env".
  virtual void AddFromDotenv(const Vars& vars) = 0;
  /// Whether `name` holds the value a ".env" gave it.
  virtual bool FromDotenv(const std::string& name) const = 0;
  /// The names that hold the values a ".env" gave them, sorted.
  virtual std::vector<std::string> DotenvNames() const = 0;
};

/// The environment of this process (getenv), with a ".env"'s values held
/// beside it: `AddFromDotenv` never changes the process environment, so the C
/// library (TZ, locale), the dynamic loader, the libraries zel loads and the
/// programs it starts read nothing from a ".env"; only the readers handed
/// this view do. The process's own value of a name always wins, also one set
/// after the file was taken.
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
  void AddFromDotenv(const Vars& vars) override;
  bool FromDotenv(const std::string& name) const override;
  std::vector<std::string> DotenvNames() const override;

 private:
  std::unordered_map<std::string, std::string> dotenv_;
};

/// An environment held in a map.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> Get(const std::string& name) const override;
  /// Sets `name` to `value`, replacing an earlier value (which is then no
  /// longer the one a ".env" gave).
  void Set(const std::string& name, const std::string& value) {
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

/// The shared view over the process environment: what zel's own readers
/// (the flags' binding, `EnvConf`'s decode, the usage event) read.
Environment& ProcessEnv();

}  // namespace config

// The process environment, behind an interface so tests can use a map.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace config {

/// Read and write access to environment variables. The real implementation is
/// `ProcessEnvironment`; `MapEnvironment` serves tests.
class Environment {
 public:
  virtual ~Environment() = default;
  /// The value of `name`, or nothing when the variable is not present.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  /// Sets `name` to `value`, replacing an earlier value.
  virtual void Set(const std::string& name, const std::string& value) = 0;
};

/// The environment of this process (getenv/setenv).
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
  void Set(const std::string& name, const std::string& value) override;
};

/// An environment held in a map.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> Get(const std::string& name) const override;
  void Set(const std::string& name, const std::string& value) override { vars_[name] = value; }
  const std::map<std::string, std::string>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
};

/// The shared process environment.
Environment& ProcessEnv();

}  // namespace config

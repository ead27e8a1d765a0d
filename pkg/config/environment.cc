/*
 * Implements the two environments, which keep ".env" values in different ways. The process one
 * asks getenv on every call and falls back to its own map, so which source wins is decided at
 * look-up time. The map one merges the values into its single map and records which names came
 * from the file.
 */
#include "pkg/config/environment.h"

#include <algorithm>
#include <cstdlib>

namespace config {

std::optional<std::string> ProcessEnvironment::Get(const std::string& name) const {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  auto it = dotenv_.find(name);
  if (it == dotenv_.end()) return std::nullopt;
  return it->second;
}

void ProcessEnvironment::AddFromDotenv(const Vars& vars) {
  // A name the process environment holds keeps its value there: every
  // look-up asks it first. One pass, however many names the file gives.
  dotenv_.reserve(dotenv_.size() + vars.size());
  // emplace leaves an existing entry alone, so of two files giving the same name the first wins.
  for (const auto& [name, value] : vars) dotenv_.emplace(name, value);
}

bool ProcessEnvironment::FromDotenv(const std::string& name) const {
  return dotenv_.count(name) > 0 && std::getenv(name.c_str()) == nullptr;
}

std::vector<std::string> ProcessEnvironment::DotenvNames() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : dotenv_) {
    if (std::getenv(name.c_str()) == nullptr) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> MapEnvironment::Get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void MapEnvironment::AddFromDotenv(const Vars& vars) {
  for (const auto& [name, value] : vars) {
    // The name is marked only when emplace inserted it.
    if (vars_.emplace(name, value).second) dotenv_.insert(name);
  }
}

Environment& ProcessEnv() {
  static ProcessEnvironment env;
  return env;
}

}  // namespace config

#include "pkg/config/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>

extern char** environ;

namespace config {

std::optional<std::string> ProcessEnvironment::Get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void ProcessEnvironment::Set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ProcessEnvironment::AddFromDotenv(const Vars& vars) {
  // setenv per name would scan the whole environment and copy its array each
  // time: a large ".env" would cost the square of its size. Instead the names
  // present are read once, and one new array holds them and the new entries.
  std::unordered_set<std::string_view> present;
  std::size_t count = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e, ++count) {
    std::string_view entry(*e);
    present.insert(entry.substr(0, entry.find('=')));
  }
  std::vector<const Vars::value_type*> added;
  std::size_t bytes = 0;
  for (const auto& var : vars) {
    if (present.count(var.first)) continue;
    added.push_back(&var);
    bytes += var.first.size() + var.second.size() + 2;
  }
  if (added.empty()) return;
  auto text = std::make_unique<char[]>(bytes);
  auto array = std::make_unique<char*[]>(count + added.size() + 1);
  if (count > 0) std::memcpy(array.get(), environ, count * sizeof(char*));
  char* at = text.get();
  std::size_t i = count;
  for (const auto* var : added) {
    array[i++] = at;
    std::memcpy(at, var->first.data(), var->first.size());
    at += var->first.size();
    *at++ = '=';
    std::memcpy(at, var->second.data(), var->second.size());
    at += var->second.size();
    *at++ = '\0';
  }
  array[i] = nullptr;
  environ = array.get();
  added_.emplace_back(text.get(), text.get() + bytes);
  // `environ` points into both for the rest of the process, also while it
  // ends (a later setenv copies the pointers, not the entries): never freed.
  static auto* texts = new std::vector<std::unique_ptr<char[]>>;
  static auto* arrays = new std::vector<std::unique_ptr<char*[]>>;
  texts->push_back(std::move(text));
  arrays->push_back(std::move(array));
}

bool ProcessEnvironment::Added(const char* entry) const {
  for (const auto& [begin, end] : added_) {
    if (std::less_equal<const char*>()(begin, entry) && std::less<const char*>()(entry, end)) {
      return true;
    }
  }
  return false;
}

bool ProcessEnvironment::FromDotenv(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  return value != nullptr && Added(value);
}

std::vector<std::string> ProcessEnvironment::DotenvNames() const {
  std::vector<std::string> names;
  if (added_.empty()) return names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!Added(*e)) continue;
    std::string_view entry(*e);
    names.emplace_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

std::optional<std::string> MapEnvironment::Get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void MapEnvironment::AddFromDotenv(const Vars& vars) {
  for (const auto& [name, value] : vars) {
    if (vars_.emplace(name, value).second) dotenv_.insert(name);
  }
}

Environment& ProcessEnv() {
  static ProcessEnvironment env;
  return env;
}

}  // namespace config

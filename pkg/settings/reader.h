// The layered configuration reader: a YAML (or JSON) file found on a search
// path, environment variables under a prefix, keys looked up without regard
// to case.
//
//   settings::Reader r(env);
//   r.AddConfigPath(home + "/.velkoran");
//   r.SetConfigName("config");
//   if (auto s = r.ReadInConfig(); !s.ok() && !settings::IsConfigFileNotFound(s.error())) ...
//   r.SetEnvPrefix("ZEL");
//   r.AutomaticEnv();
//   if (auto v = r.GetText("tessary-server")) flag = *v;
#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/config/environment.h"
#include "pkg/errors/error.h"
#include "pkg/files/disk.h"

namespace settings {

/// Whether `e` is the reader's "no such file" error.
bool IsConfigFileNotFound(const errors::Error& e);

class Reader {
 public:
  Reader(const config::Environment& env, files::Disk& disk);

  void AddConfigPath(const std::string& dir);
  /// The file's base name; the first of "<name>.json", "<name>.yaml" and
  /// "<name>.yml" found on the search path is read.
  void SetConfigName(const std::string& name);
  /// Reads the file, replacing the content held so far. No file: an error
  /// for which `IsConfigFileNotFound` holds, and the content stays. An
  /// unreadable file, or one larger than `files::kMaxConfigFileBytes`, fails
  /// with the reading error, an unparsable one (aliases that expand beyond
  /// `yamlio::kMaxExpandedNodes` included) with "While parsing config: ...".
  errors::Status ReadInConfig();

  void SetEnvPrefix(const std::string& prefix);
  /// From now on a key is also looked up as the variable "<PREFIX>_<KEY>",
  /// the key in upper case as it is (dashes kept).
  void AutomaticEnv();
  /// Binds `key` also to the variable `variable`.
  void BindEnv(const std::string& key, const std::string& variable);

  /// The value as Go's "%v" prints it; nothing when not set. When
  /// `variable` is given, it receives the environment variable the value
  /// came from ("" for the file's).
  std::optional<std::string> GetText(const std::string& key, std::string* variable = nullptr) const;
  /// The file's top-level value under `key` (compared without case); an
  /// undefined node when absent.
  YAML::Node GetNode(const std::string& key) const;

 private:
  std::optional<std::string> EnvValue(const std::string& key, std::string* variable) const;

  const config::Environment& env_;
  files::Disk& disk_;
  std::vector<std::string> paths_;
  std::string name_;
  std::string prefix_;
  bool automatic_ = false;
  std::map<std::string, std::vector<std::string>> bound_;
  YAML::Node content_;
};

}  // namespace settings

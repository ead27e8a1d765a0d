// What a ".env" may do with each setting, decided by what an environment name
// reaches. A cloned repository's ".env" is outside input: a name it sets is
// judged by the settings that name reaches, not by how it is spelt, so the
// rules follow the tables that read the environment (the flags' binding,
// `EnvConf`) and the names the programs zel runs read, in the way those
// programs compare them. What a program zel runs gets from a ".env" is the
// closed set of names the table passes on; no other name reaches it.
//
//   DotenvRules rules(settings);
//   if (rules.UseOf("ZEL_TESSARY-SERVER") == DotenvUse::kRefused) ...
//   if (rules.PassedOn("AWS_PROFILE")) ...
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace config {

/// What a ".env" may do with a setting, in order of strictness.
enum class DotenvUse {
  kTaken,       ///< set like any variable
  kAnnounced,   ///< set, and named on standard error once the run takes it
  kPathInside,  ///< set, but a path taken from it must resolve inside the working folder
  kRefused,     ///< not set, and named in the start's warning
};

/// An environment name, or a family of names, that reaches a setting.
struct EnvName {
  enum Match {
    kExact,          ///< the name as written
    kPrefix,         ///< every name that begins with `text` ("LD_")
    kAnyCaseSuffix,  ///< every name that ends with `text` in any case (Python's "*_proxy")
  };
  std::string text;
  Match match = kExact;
};

/// Who reads a setting's names.
enum class ReadBy {
  kEnvironment,  ///< zel's own code, or a program it runs, whenever a name is set
  kFlagBinding,  ///< the flags' binding, only for a flag of the running command
};

/// Whether the programs zel runs get a setting's names from a ".env".
enum class ToPrograms {
  kNotPassedOn,  ///< only zel's own readers see the ".env"'s value
  kPassedOn,     ///< added to the environment of every program zel runs
};

/// One setting: what it is (for a setting passed on, also why), what a
/// ".env" may do with it, and every name that reaches it.
struct DotenvSetting {
  std::string what;
  DotenvUse use = DotenvUse::kTaken;
  std::vector<EnvName> names;
  ReadBy read_by = ReadBy::kEnvironment;
  /// Only a setting of exact names that is not refused is passed on.
  ToPrograms to_programs = ToPrograms::kNotPassedOn;
};

/// The settings' table, ready for look-ups by name.
class DotenvRules {
 public:
  DotenvRules() = default;
  explicit DotenvRules(std::vector<DotenvSetting> settings);

  /// The strictest use among the settings `name` reaches; `kTaken` when it
  /// reaches none.
  DotenvUse UseOf(std::string_view name) const;
  /// Whether `name`, once a ".env" has set it, is taken by that alone: it
  /// reaches an announced setting that the environment itself is read for
  /// (a flag's setting is taken only when its binding reads the name).
  bool AnnouncedWhenSet(std::string_view name) const;
  /// Whether the programs zel runs get `name` from a ".env": it is, as
  /// written, a name of a setting passed on, and reaches no refused one.
  bool PassedOn(std::string_view name) const;
  /// Whether `name` reaches any setting of the table, whatever its use: a
  /// name that reaches none is one no reader of zel's takes.
  bool Reaches(std::string_view name) const;

  const std::vector<DotenvSetting>& settings() const { return settings_; }

 private:
  struct Reach {
    DotenvUse use = DotenvUse::kTaken;
    bool announced_when_set = false;
    bool passed_on = false;
    bool any = false;
    // `exact`: the setting names the name as written.
    void Add(const DotenvSetting& s, bool exact);
    void Add(const Reach& r);
  };
  Reach ReachOf(std::string_view name) const;

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  std::vector<DotenvSetting> settings_;
  std::unordered_map<std::string, Reach, NameHash, std::equal_to<>> exact_;
  std::vector<std::pair<std::string, Reach>> prefixes_;
  std::vector<std::pair<std::string, Reach>> suffixes_;  // in lower case
};

/// The settings that zel's own code and the programs it runs (aws, kubectl,
/// git, docker, devspace, the shells and interpreters they start) read from
/// the environment: where credentials are sent or kept (the analytics and
/// AWS endpoints, proxies, the Docker daemon, the AWS, Docker and kubectl
/// credential files, HOME, where the AWS programs fetch credentials and which
/// role they take), the bounds on the platform's answers and the input files,
/// which certificates are trusted, and what code runs (the dynamic loader's
/// variables, PATH, the TLS library's modules, shell start-up files, the
/// interpreters' and git's variables, pagers and editors) are refused; "CI"
/// (the usage event's) is taken; the AWS programs' identity (profile, keys)
/// is announced and the one thing passed on to the programs zel runs.
const std::vector<DotenvSetting>& EnvironmentDotenvSettings();

}  // namespace config

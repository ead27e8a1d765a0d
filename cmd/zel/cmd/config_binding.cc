#include "cmd/zel/cmd/config_binding.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "pkg/cli/config_files.h"
#include "pkg/cli/settings.h"
#include "pkg/config/envconf.h"
#include "pkg/files/files.h"
#include "pkg/logger/logger.h"
#include "pkg/strutil/quote.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd {
namespace {

// The keys only the old layout has: a file with none of them carries nothing
// to migrate, and none of them survives the migration.
constexpr const char* kOldLayoutKeys[] = {"key", "secret", "environment-name", "region",
                                          "eks-name"};

bool IsOldLayoutKey(const std::string& key) {
  return std::find(std::begin(kOldLayoutKeys), std::end(kOldLayoutKeys), key) !=
         std::end(kOldLayoutKeys);
}

// The entry `name` of a credentials map, names compared without case, as text.
std::string EntryText(const YAML::Node& map, const std::string& name) {
  YAML::Node found;
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && strutil::EqualFold(kv.first.Scalar(), name)) found = kv.second;
  }
  if (!found.IsDefined() || found.IsNull()) return "";
  return yamlio::FormatGoValue(found);
}

}  // namespace

errors::Status runConfigMigrations(const cli::Platform& p) {
  auto home = cli::HomeDir(p.env);
  if (!home) {
    logger::Log().Error("Could not get home dir. Err: {}", home.error().Message());
    return home.error();
  }
  cli::ZelPaths paths = cli::PathsUnder(*home);
  auto doc = cli::ReadConfigYAML(paths.ConfigFile, p.disk);
  if (!doc) return doc.error();
  auto current = cli::DecodeConfigFile(*doc);
  if (!current) return current.error();
  if (!current->Version.empty()) return errors::Ok();

  auto lock = cli::LockZelFolder(paths, p.disk);
  if (!lock) return lock.error();
  // Another run may have migrated the file in the meantime.
  doc = cli::ReadConfigYAML(paths.ConfigFile, p.disk);
  if (!doc) return doc.error();
  current = cli::DecodeConfigFile(*doc);
  if (!current) return current.error();
  if (!current->Version.empty()) return errors::Ok();

  if (auto s = cli::CreateConfigFolderAndFileIfNotExists(paths, p.disk); !s.ok()) return s;
  auto old = cli::DecodeApiTokenConfig(*doc);
  if (!old) return old.error();
  bool old_layout = false;
  for (const auto& [key, value] : current->Extra) old_layout = old_layout || IsOldLayoutKey(key);

  // The old key and secret join the other profiles as "default"; an empty one
  // replaces nothing.
  if (!old->ClientID.empty() || !old->ClientSecret.empty()) {
    auto credentials = cli::ReadCredentialFile(paths.CredentialFile, p.disk);
    if (!credentials) return credentials.error();
    cli::Credential& entry = (*credentials)["default"];
    if (!old->ClientID.empty()) entry.Key = old->ClientID;
    if (!old->ClientSecret.empty()) entry.Secret = old->ClientSecret;
    if (auto s = cli::WriteCredentialFile(paths.CredentialFile, *credentials, p.disk); !s.ok()) {
      logger::Log().Error("Could not write data to credentials file {}", s.error().Message());
      return s;
    }
  }

  // Everything else the file holds stays; a file of the old layout has its
  // context moved to "profiles" -> "default" and loses its "profile".
  cli::ConfigFile migrated = *current;
  migrated.Version = cli::kConfigVersion;
  if (old_layout) {
    migrated.Profiles["default"] = {{"environment-name", old->EnvironmentName},
                                    {"region", old->Region},
                                    {"eks-name", old->EksName}};
    migrated.DefaultProfile.clear();
  }
  std::erase_if(migrated.Extra, [](const auto& kv) { return IsOldLayoutKey(kv.first); });
  if (auto s = cli::WriteConfigFile(paths.ConfigFile, migrated, p.disk); !s.ok()) {
    logger::Log().Error("Could not write data to config file {}", s.error().Message());
    return s;
  }
  return errors::Ok();
}

std::vector<std::string> FlagVariables(const std::string& name) {
  std::string upper = "ZEL_" + name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> names = {upper};
  if (name.find('-') != std::string::npos) {
    std::replace(upper.begin(), upper.end(), '-', '_');
    names.push_back(upper);
  }
  return names;
}

const std::vector<FlagDotenvUse>& FlagDotenvUses() {
  using U = config::DotenvUse;
  static const std::vector<FlagDotenvUse> uses = {
      // Where the key and secret, and then the token, are sent.
      {"tessary-server", U::kRefused},
      {"frontegg-server", U::kRefused},
      // Whose identity the run takes: a user's own untracked ".env" is a
      // usual place for a key, so these are taken, but named.
      {"key", U::kAnnounced},
      {"secret", U::kAnnounced},
      {"profile", U::kAnnounced},
      {"aws-profile", U::kAnnounced},
      {"cr-access-token", U::kAnnounced},
      // The files a command reads or writes.
      {"file", U::kPathInside},
      {"filename", U::kPathInside},
      {"dir", U::kPathInside},
  };
  return uses;
}

std::vector<config::DotenvSetting> FlagDotenvSettings(const std::vector<FlagDotenvUse>& flags) {
  std::vector<config::DotenvSetting> settings;
  for (const FlagDotenvUse& f : flags) {
    config::DotenvSetting s{"the flag --" + f.flag, f.use, {}, config::ReadBy::kFlagBinding};
    for (std::string& name : FlagVariables(f.flag)) s.names.push_back({std::move(name)});
    settings.push_back(std::move(s));
  }
  return settings;
}

std::vector<config::DotenvSetting> ZelDotenvSettings(const std::vector<FlagDotenvUse>& flags) {
  std::vector<config::DotenvSetting> all = FlagDotenvSettings(flags);
  const auto& environment = config::EnvironmentDotenvSettings();
  all.insert(all.end(), environment.begin(), environment.end());
  std::vector<config::DotenvSetting> envconf = config::EnvConfDotenvSettings();
  all.insert(all.end(), envconf.begin(), envconf.end());
  return all;
}

const config::DotenvRules& ZelDotenvRules() {
  static const config::DotenvRules rules(ZelDotenvSettings(FlagDotenvUses()));
  return rules;
}

std::vector<std::string> DotenvEntriesPassedOn(const config::Environment& env,
                                               const config::DotenvRules& rules) {
  std::vector<std::string> entries;
  for (const std::string& name : env.DotenvNames()) {
    if (!rules.PassedOn(name)) continue;
    std::string value = env.Get(name).value_or("");
    if (!value.empty()) entries.push_back(name + "=" + value);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

namespace {

// Adds the variables the binding reads for each flag of `c` and the commands
// under it.
void AddFlagVariables(command::Command& c, std::set<std::string>& variables) {
  for (command::Flag* f : c.LocalFlags().Sorted()) {
    for (std::string& name : FlagVariables(f->name())) variables.insert(std::move(name));
  }
  for (command::Command* child : c.Commands()) AddFlagVariables(*child, variables);
}

}  // namespace

std::vector<std::string> DotenvNamesNotPassedOn(command::Command& root,
                                                const config::Environment& env,
                                                const config::DotenvRules& rules) {
  std::vector<std::string> left;
  for (std::string& name : env.DotenvNames()) {
    if (!rules.Reaches(name)) left.push_back(std::move(name));
  }
  // Every variable of a flag begins so; for any other name the commands
  // need not be built to know.
  const std::string prefix = FlagVariables("")[0];
  if (std::none_of(left.begin(), left.end(),
                   [&](const std::string& name) { return name.starts_with(prefix); })) {
    return left;
  }
  std::set<std::string> variables;
  AddFlagVariables(root, variables);
  std::erase_if(left, [&](const std::string& name) { return variables.count(name) > 0; });
  return left;
}

errors::Status bindConfigs(command::Command& c, settings::Reader& reader,
                           const config::Environment& env, const config::DotenvRules& rules,
                           std::vector<std::string>& announced) {
  command::FlagSet flags = c.AllFlags();
  for (command::Flag* f : flags.Sorted()) {
    // The reader looks these up in this order, then the file's key.
    for (const std::string& name : FlagVariables(f->name())) reader.BindEnv(f->name(), name);
    if (f->changed()) continue;
    std::string variable;
    auto value = reader.GetText(f->name(), &variable);
    if (!value) continue;
    // The loader set no refused name; the other uses apply here, where a
    // variable reaches the flag.
    const config::DotenvUse use = !variable.empty() && env.FromDotenv(variable)
                                      ? rules.UseOf(variable)
                                      : config::DotenvUse::kTaken;
    if (use == config::DotenvUse::kPathInside && !files::PlaceOf(*value).resolves_inside) {
      return errors::Error("refusing " + variable + "=" + strutil::Quote(*value) +
                           " from .env: a path from .env must resolve inside the working "
                           "folder (give it on the command line to use it)");
    }
    if (use == config::DotenvUse::kAnnounced) announced.push_back(variable);
    // A value the flag cannot take leaves the flag as it was.
    (void)f->Set(*value);
  }
  return errors::Ok();
}

void bindCredentials(command::Command& c, settings::Reader& reader) {
  command::FlagSet flags = c.AllFlags();
  command::Flag* profile = flags.Lookup("profile");
  if (profile == nullptr) return;
  YAML::Node entry = reader.GetNode(profile->value().String());
  if (!entry.IsMap()) return;
  for (const char* name : {"key", "secret"}) {
    command::Flag* f = flags.Lookup(name);
    if (f != nullptr && !f->changed()) (void)f->Set(EntryText(entry, name));
  }
}

errors::Status initializeConfig(command::Command& c, const cli::Platform& p) {
  settings::Reader reader(p.env, p.disk);
  auto home = cli::HomeDir(p.env);
  if (!home) {
    logger::Log().Error("Could not get home dir. Err: {}", home.error().Message());
    return home.error();
  }
  reader.AddConfigPath(cli::PathsUnder(*home).ZelFolder);
  reader.SetConfigName("config");
  if (auto s = reader.ReadInConfig(); !s.ok() && !settings::IsConfigFileNotFound(s.error())) {
    return s;
  }
  // The variables of each flag are bound by `bindConfigs` from
  // `FlagVariables`, the one list of what reaches a flag.
  const config::DotenvRules& rules = ZelDotenvRules();
  std::vector<std::string> announced;
  if (auto s = bindConfigs(c, reader, p.env, rules, announced); !s.ok()) return s;
  reader.SetConfigName("credentials");
  if (auto s = reader.ReadInConfig(); !s.ok() && !settings::IsConfigFileNotFound(s.error())) {
    return s;
  }
  bindCredentials(c, reader);
  // What the environment itself is read for is taken as soon as it is set
  // (an empty value, as unset).
  for (const std::string& name : p.env.DotenvNames()) {
    if (rules.AnnouncedWhenSet(name) && !p.env.Get(name).value_or("").empty()) {
      announced.push_back(name);
    }
  }
  if (!announced.empty()) {
    std::sort(announced.begin(), announced.end());
    announced.erase(std::unique(announced.begin(), announced.end()), announced.end());
    logger::Log().Warn("Using {} from .env", fmt::join(announced, ", "));
  }
  return errors::Ok();
}

}  // namespace cmd

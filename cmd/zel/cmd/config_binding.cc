#include "cmd/zel/cmd/config_binding.h"

#include <algorithm>
#include <cctype>

#include "pkg/cli/config_files.h"
#include "pkg/cli/settings.h"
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

std::string EnvName(const std::string& flag) {
  std::string out = "ZEL_";
  for (char c : flag) {
    out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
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

void bindConfigs(command::Command& c, settings::Reader& reader) {
  command::FlagSet flags = c.AllFlags();
  for (command::Flag* f : flags.Sorted()) {
    if (f->name().find('-') != std::string::npos) reader.BindEnv(f->name(), EnvName(f->name()));
    if (f->changed()) continue;
    if (auto value = reader.GetText(f->name())) {
      // A value the flag cannot take leaves the flag as it was.
      (void)f->Set(*value);
    }
  }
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
  reader.SetEnvPrefix("ZEL");
  reader.AutomaticEnv();
  bindConfigs(c, reader);
  reader.SetConfigName("credentials");
  if (auto s = reader.ReadInConfig(); !s.ok() && !settings::IsConfigFileNotFound(s.error())) {
    return s;
  }
  bindCredentials(c, reader);
  return errors::Ok();
}

}  // namespace cmd

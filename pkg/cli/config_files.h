// "config.yaml" and "credentials.yaml": their records, how they read and
// write, and the creation of the folder and files.
//
// Both live in ".velkoran" in the home directory. The folder is created 0700,
// the files 0600. "credentials.yaml" is forced to 0600 on every write, and a
// rewrite of "config.yaml" keeps the top-level keys the record does not
// declare (a user's "tessary-server", say).
//
// Every change of a file goes through `UpdateConfigFile` or
// `UpdateCredentialFile`: read, change and write happen under an exclusive
// lock on the folder, so two runs at the same time keep each other's changes.
//
//   auto st = cli::UpdateConfigFile(paths, disk, [&](cli::ConfigFile& f) {
//     f.DefaultProfile = "p1";
//     return errors::Ok();
//   });
#pragma once

#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/files/disk.h"
#include "pkg/timeutil/timestamp.h"
#include "pkg/yamlio/yaml_value.h"

namespace cli {

/// Per-profile context: "environment-name", "region", "eks-name".
using ProfileConfig = std::map<std::string, std::string>;

/// The record of "config.yaml", fields in output order.
struct ConfigFile {
  std::string Version;                                // "config-version"
  std::optional<timeutil::Time> LastUpdateCheckTime;  // "last-update-check-time"
  std::map<std::string, ProfileConfig> Profiles;      // "profiles"
  std::string DefaultProfile;                         // "profile"
  /// Top-level keys the record does not declare, in file order.
  std::vector<std::pair<std::string, yamlio::YamlValue>> Extra;
};

/// One profile of "credentials.yaml".
struct Credential {
  std::string Key;     // "key"
  std::string Secret;  // "secret"
};

/// The record of "credentials.yaml": profile name -> credential.
using CredentialFile = std::map<std::string, Credential>;

/// The older single-record layout of "config.yaml" (and the token request
/// body). YAML keys: key, secret, environment-name, region, eks-name,
/// last-update-check-time, profile.
struct ApiTokenConfigStruct {
  std::string ClientID;
  std::string ClientSecret;
  std::string EnvironmentName;
  std::string Region;
  std::string EksName;
  std::optional<timeutil::Time> LastUpdateCheckTime;
  std::string Profile;
};

/// The version written into every file the tool creates or migrates.
inline constexpr char kConfigVersion[] = "1.0";

/// Decoders from a parsed document (null reads as an empty record). A value of
/// the wrong kind fails with "yaml: unmarshal errors: ...". A credential's
/// "key" and "secret" are found whatever their case.
errors::Result<ConfigFile> DecodeConfigFile(const YAML::Node& doc);
errors::Result<CredentialFile> DecodeCredentialFile(const YAML::Node& doc);
errors::Result<ApiTokenConfigStruct> DecodeApiTokenConfig(const YAML::Node& doc);

/// Encoders: record fields in declaration order, empty ones left out, map keys
/// ascending.
yamlio::YamlValue EncodeConfigFile(const ConfigFile& file);
yamlio::YamlValue EncodeCredentialFile(const CredentialFile& file);

/// The folder and the two files.
struct ZelPaths {
  std::string ZelFolder;
  std::string ConfigFile;
  std::string CredentialFile;
};

/// The paths under `home`.
ZelPaths PathsUnder(const std::string& home);

/// Reads a configuration file of at most `files::kMaxConfigFileBytes` and
/// parses it as YAML, refusing runaway aliases; errors name the file.
errors::Result<YAML::Node> ReadConfigYAML(const std::string& path, files::Disk& disk);

/// Reads and decodes "config.yaml" (a missing file is an error).
errors::Result<ConfigFile> ReadConfigFile(const std::string& path, files::Disk& disk);
/// Writes "config.yaml" whole; a new file gets 0600, an existing keeps its mode.
/// A record whose text would not read back as itself (a name or value that is
/// not UTF-8, more than `files::kMaxConfigFileBytes`) is refused with "refusing to write <path>:
/// ..." and the old file stays.
errors::Status WriteConfigFile(const std::string& path, const ConfigFile& file, files::Disk& disk);
/// Reads and decodes "credentials.yaml".
errors::Result<CredentialFile> ReadCredentialFile(const std::string& path, files::Disk& disk);
/// Writes "credentials.yaml" whole, always ending with mode 0600; refused
/// like `WriteConfigFile` when it would not read back.
errors::Status WriteCredentialFile(const std::string& path, const CredentialFile& file,
                                   files::Disk& disk);

/// Refuses `name` as a profile when a later write would refuse its entry:
/// `file` ("config.yaml" as it is to be written) with an entry for it, as
/// `context` writes one, or "credentials.yaml" with its entry, as `configure`
/// does; the error is that write's own ("refusing to write <path>: ...").
errors::Status CheckProfileName(const ZelPaths& paths, const ConfigFile& file,
                                const std::string& name);

/// Creates the folder (0700, logging "Creating <path> folder") when it does
/// not exist. An existing folder, or one whose state cannot be read, is left.
errors::Status createZelFolderIfNotExists(const ZelPaths& paths, files::Disk& disk);

/// Creates each missing file, configuration first (logging "Creating <path>
/// file"): "config.yaml" holding `config-version: "1.0"`, "credentials.yaml"
/// empty, both 0600. Returns the first failure.
errors::Status createConfigAndCredentialFileIfNotExists(const ZelPaths& paths, files::Disk& disk);

/// The folder, then the files; returns the first failure.
errors::Status CreateConfigFolderAndFileIfNotExists(const ZelPaths& paths, files::Disk& disk);

/// Takes the exclusive lock on the folder that every read-modify-write of
/// the two files holds; it is released when the handle goes. Not re-entrant:
/// a holder must not take it again.
errors::Result<std::unique_ptr<files::FolderLock>> LockZelFolder(const ZelPaths& paths,
                                                                 files::Disk& disk);

/// Creates the folder when it is missing, then takes its lock. Commands that
/// change another program's files (the AWS CLI's profiles, "./devspace.yaml")
/// hold it so that runs at the same time take turns instead of losing each
/// other's changes; the same rule as for the two files: not re-entrant.
errors::Result<std::unique_ptr<files::FolderLock>> LockZelFolderCreating(const ZelPaths& paths,
                                                                         files::Disk& disk);

/// The step at which an update failed.
enum class UpdateStep {
  kRead,    ///< taking the lock, reading or decoding the file
  kChange,  ///< the caller's change returned the error (passed on as it came)
  kCreate,  ///< creating the folder or the files
  kWrite,   ///< writing the file
};
/// The step of an error returned by `UpdateConfigFile` or
/// `UpdateCredentialFile`.
UpdateStep FailedStep(const errors::Error& e);

/// Under the folder's lock: reads "config.yaml" (a missing file fails with the
/// reading error before `change` runs), lets `change` edit the record, creates
/// what is missing (`CreateConfigFolderAndFileIfNotExists`) and writes the
/// record back whole. An error of `change` writes nothing.
errors::Status UpdateConfigFile(const ZelPaths& paths, files::Disk& disk,
                                const std::function<errors::Status(ConfigFile&)>& change);

/// `UpdateConfigFile` for the commands that change "config.yaml": a failed
/// write is logged at Error ("Could not write data to config file <err>").
errors::Status UpdateConfigFileLogged(const ZelPaths& paths, files::Disk& disk,
                                      const std::function<errors::Status(ConfigFile&)>& change);

/// Creates the folder and the files when missing, then, under the folder's
/// lock, reads "credentials.yaml", lets `change` edit the map and writes it
/// back whole (0600). An error of `change` writes nothing.
errors::Status UpdateCredentialFile(const ZelPaths& paths, files::Disk& disk,
                                    const std::function<errors::Status(CredentialFile&)>& change);

}  // namespace cli

// File utilities the commands share: reading YAML or JSON files, writing YAML
// and other generated files, and a file's text with its base64 form.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/errors/error.h"
#include "pkg/files/disk.h"
#include "pkg/yamlio/yaml_value.h"

namespace files {

/// The largest configuration file the tool reads ("config.yaml",
/// "credentials.yaml"): a few profiles take a few kilobytes.
inline constexpr std::size_t kMaxConfigFileBytes = 1 << 20;

/// The files a user names as a command's input, by the bound they are read
/// with.
enum class Input {
  kValuesFile,      ///< an application or Lambda values file (deploy, envvars, lambda)
  kDefinitionFile,  ///< a workflow, tool or container-registry file, "./devspace.yaml"
};

/// The largest input files read, in bytes: settings of the program, which
/// sets them at start ("ZEL_MAX_VALUES_FILE_BYTES", "ZEL_MAX_INPUT_FILE_BYTES").
struct InputLimits {
  std::size_t values_file = std::size_t{64} << 20;
  std::size_t definition_file = kMaxConfigFileBytes;
};

/// Sets the limits `ReadInputFile` applies from now on (before the run's
/// first read; not safe against reads on other threads).
void SetInputLimits(const InputLimits& limits);

/// The limits in force (the defaults until `SetInputLimits`).
const InputLimits& CurrentInputLimits();

/// Where a path lies, seen from the working folder (which a cloned
/// repository fills).
struct Place {
  /// As written, "." and ".." taken as they stand from the working folder's
  /// own path: what a repository can carry ("./devspace.yaml", "sub/x").
  bool written_inside = false;
  /// With every symbolic link on it followed, a missing end kept as written;
  /// false for a link that leads nowhere.
  bool resolves_inside = false;
};

/// The one judge of "inside the working folder". A working folder that
/// cannot be found makes every path written inside and resolving outside.
Place PlaceOf(const std::string& path);

/// The whole text of an input file of `kind`, at most the kind's limit. A
/// path written inside the working folder (`PlaceOf`: what a repository can
/// carry) must be a regular file, never waited on (`Disk::ReadFile`), so that a
/// planted link to a pipe (/proc/self/fd/1) or a FIFO is refused: "read
/// <path>: not a regular file". A path outside it may also be a pipe, as a
/// shell's `-f <(...)` gives (`Disk::ReadInput`); a device there fails with
/// "read <path>: not a regular file or pipe". Too large a file fails with
/// "read <path>: file is larger than <limit> bytes (the limit <setting>
/// sets)".
errors::Result<std::string> ReadInputFile(const std::string& path, Input kind, Disk& disk);

/// Parses `text` (read from `path`, which errors name) by `file_type`: "yaml"
/// or "yml" as YAML, "json" as JSON (exact, case-sensitive); any other type
/// gives `errors::ErrInvalidFileType`. JSON texts come back as quoted
/// scalars, numbers, booleans and null as plain ones.
errors::Result<YAML::Node> ParseAs(std::string_view text, const std::string& file_type,
                                   const std::string& path);

/// Reads the input file at `path` (`ReadInputFile`) and parses it by
/// `file_type` (`ParseAs`). Reading comes first, so a missing file fails with
/// the reading error whatever the type.
errors::Result<YAML::Node> ReadAndParse(const std::string& path, const std::string& file_type,
                                        Input kind, Disk& disk);

/// The same for a file the tool reads on its own account (a configuration
/// file, a file a flag names for the usage event): only a regular file of at
/// most `limit` bytes is read (`Disk::ReadFile`), never a pipe it would use up.
errors::Result<YAML::Node> ReadAndParse(const std::string& path, const std::string& file_type,
                                        Disk& disk, std::size_t limit);

/// Writes `value` as YAML to `name` normalised to end in ".yaml" ("a.yml",
/// "a.yaml" and "a" all give "a.yaml") through `WriteFile`.
errors::Status WriteYAML(const yamlio::YamlValue& value, const std::string& name, bool owner_only,
                         Disk& disk);

/// The name `WriteYAML` writes to.
std::string NormaliseYAMLName(std::string name);

/// Creates the folders of `path`, then writes `bytes` to it whole (0644 before
/// the mask; with `owner_only`, 0600, also for an existing file) and logs
/// "Generated file with name <path>". These are the files a command
/// generates, mostly in the working folder: a symbolic link at `path`, or at
/// a folder of it below the working folder, is refused, never written
/// through (`Disk::MakeFoldersOf`, `FileMode::refuse_links`).
errors::Status WriteFile(std::string_view bytes, const std::string& path, bool owner_only,
                         Disk& disk);

/// Whether `path` has a folder part, and that part ("out/sub/x.yaml" ->
/// "out/sub").
std::pair<bool, std::string> removeBaseFromPath(const std::string& path);

/// Standard base64 with "=" padding.
std::string ToBase64(std::string_view bytes);

/// Decodes standard base64 with "=" padding ("\r" and "\n" are skipped).
/// On bad input: the error "illegal base64 data at input byte N" and, in
/// `*prefix` when given, the bytes decoded before the fault.
errors::Result<std::string> FromBase64(std::string_view text, std::string* prefix = nullptr);

/// The text of the values file at `path` (`ReadInputFile` as a values file)
/// and its base64 form.
errors::Result<std::pair<std::string, std::string>> ReadFileAndParseToBase64(
    const std::string& path, Disk& disk);

}  // namespace files

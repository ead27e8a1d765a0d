// File utilities the commands share: reading YAML or JSON files, writing YAML
// and other generated files, and a file's text with its base64 form.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>
#include <utility>

#include "pkg/errors/error.h"
#include "pkg/files/disk.h"
#include "pkg/yamlio/yaml_value.h"

namespace files {

/// The largest configuration file the tool reads ("config.yaml",
/// "credentials.yaml"): a few profiles take a few kilobytes.
inline constexpr std::size_t kMaxConfigFileBytes = 1 << 20;

/// Reads the file at `path` and parses it by `file_type`: "yaml" or "yml" as
/// YAML, "json" as JSON (exact, case-sensitive); any other type gives
/// `errors::ErrInvalidFileType`. Reading comes first, so a missing file fails
/// with the reading error whatever the type. JSON texts come back as quoted
/// scalars, numbers, booleans and null as plain ones. With a `limit`, only a
/// regular file of at most that many bytes is read (`Disk::ReadFile`).
errors::Result<YAML::Node> ReadAndParse(const std::string& path, const std::string& file_type,
                                        Disk& disk, std::size_t limit = std::string::npos);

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

/// The file's text and its base64 form.
errors::Result<std::pair<std::string, std::string>> ReadFileAndParseToBase64(
    const std::string& path, Disk& disk);

}  // namespace files

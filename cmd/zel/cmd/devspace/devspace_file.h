// The DevSpace configuration "./devspace.yaml" and the pre-deploy script
// "./pre_deploy_script.sh" that `devspace-init` writes: a profile rendered
// from an embedded "[[ ]]" template and merged into the existing
// configuration (or a built-in default one).
#pragma once

#include <string>
#include <string_view>

#include "pkg/cli/platform.h"
#include "pkg/errors/error.h"
#include "pkg/tmpl/tmpl.h"
#include "pkg/yamlio/yaml_value.h"

namespace cmd::devspace {

inline constexpr char kDevspaceFile[] = "./devspace.yaml";
inline constexpr char kPreDeployScript[] = "./pre_deploy_script.sh";

/// The embedded profile template, the built-in configuration and the script.
extern const std::string_view kProfileTemplate;
extern const std::string_view kDefaultDevspaceConfig;
extern const std::string_view kPreDeployScriptText;

/// "./devspace.yaml" read as YAML when it exists, else the built-in default
/// configuration; an error when the file cannot be read, is not YAML or is
/// not a mapping (an empty file is an empty mapping).
errors::Result<yamlio::YamlValue> LoadExistingDevspaceConfigContent(files::Disk& disk);

/// The profile for `values` (which gain `DevspaceContext` = `profile`).
/// Every filled value reads back as the same text: values sit inside
/// double-quoted scalars and are escaped for them, and the arguments of the
/// hook's command line are quoted for the shell that runs it.
errors::Result<std::string> RenderProfile(const std::string& profile, tmpl::Values values);

/// Puts `profile` (a mapping) into the `profiles` list of `config` (a
/// mapping): every entry whose `name` equals the profile's (same kind, same
/// text) is replaced in its place, else the profile is appended. A missing
/// `profiles`, or one that is not a list, becomes a list of the profile.
void MergeProfile(yamlio::YamlValue& config, const yamlio::YamlValue& profile);

/// Renders the profile, merges it into the loaded configuration, writes
/// "./devspace.yaml" whole, writes the script and makes it executable with
/// `chmod`. Returns "./devspace.yaml". Each failing step logs its own
/// message; a file that does not load is left as it was.
errors::Result<std::string> SaveDevspaceFile(cli::Platform& p, const std::string& profile,
                                             tmpl::Values values);

}  // namespace cmd::devspace

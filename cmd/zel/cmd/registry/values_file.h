// The application's local values file for one environment,
// "./.zel/velkoran-<environment>-<application>.yaml": which registry its
// image goes to, which chart deploys it and on which port it listens.
#pragma once

#include <cstdint>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/files/disk.h"

namespace cmd::registry {

/// The file's path for the names as given (case kept).
std::string LocalValuesPath(const std::string& environment, const std::string& app);

struct LocalValues {
  std::string image_registry;  ///< velkoran.imageRegistry; "" when absent or not text
  std::string service_type;    ///< velkoran.serviceType; "" when absent or not text
  std::int64_t port = 8000;    ///< the integer services[0].port, else 8000
};

/// Reads the file at `path` as YAML. A file that cannot be read, is not YAML
/// or is not a mapping logs "Failed to read values file[fileName : <path>]"
/// and fails with the reading error; else logs "values file picked
/// [fileName : <path>]".
errors::Result<LocalValues> ReadLocalValues(const std::string& path, files::Disk& disk);

}  // namespace cmd::registry

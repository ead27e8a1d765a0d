// The serverless (SAM) template request and answer of a Lambda application:
// the input the caller sends, the declared defaults of its fields, and the
// output holding the template with its JSON and YAML texts.
//
// JSON keys (YAML uses the same): "appName", "environmentVariables" (omitted
// when empty; items {"key", "value"}), "imageURI", "timeout" (omitted when 0),
// "velkoranEnv", "region" (both omitted when empty), "visibility" (omitted
// when unset), "memorySize" (omitted when 0), "customDomainOptions" (omitted
// when unset; {"domainName", "hostedZoneId"}, each omitted when empty).
// Required by the server's request validation (not checked here): appName,
// velkoranEnv, region, each variable's key and value, both domain options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/cloudformation/template.h"
#include "pkg/errors/error.h"
#include "pkg/utils/defaults.h"

namespace types {

struct LambdaEnvVar {
  std::string Key;
  std::string Value;
};

struct SamCustomDomainOpts {
  std::string DomainName;    ///< domain name of the API
  std::string HostedZoneId;  ///< the Route 53 hosted zone serving it
};

struct SamConfigForLambdaInput {
  std::string AppName;  ///< not used in the template
  std::vector<LambdaEnvVar> EnvironmentVariables;
  std::string ImageURI;
  uint64_t Timeout = 0;     ///< seconds; default 60
  std::string VelkoranEnv;  ///< the platform environment; its VPC is found by name
  std::string Region;
  std::optional<std::string> Visibility;  ///< default "public"; not used in the template
  uint64_t MemorySize = 0;                ///< MiB; default 256
  std::optional<SamCustomDomainOpts> CustomDomainOptions;
};

/// The declared defaults: Timeout 60, MemorySize 256, Visibility "public".
const utils::Defaults<SamConfigForLambdaInput>& SamConfigForLambdaInputDefaults();

struct SamConfigOutput {
  cloudformation::Template Template;
  std::string Yaml;  ///< the final template as YAML
  std::string Json;  ///< the final template as compact JSON
};

/// The JSON object of the input, keys as above.
nlohmann::json ToJson(const SamConfigForLambdaInput& in);
/// Reads the input from JSON text; an error for text that is not such an object.
errors::Result<SamConfigForLambdaInput> SamConfigForLambdaInputFromJson(const std::string& text);
/// {"template", "yaml", "json"}, each omitted when empty.
nlohmann::json ToJson(const SamConfigOutput& out);

}  // namespace types

// The bodies and answers of the platform's tool endpoints (installation of
// add-on tools, their removal and the log test), as the plain REST client
// sends and reads them, and the two YAML files of the deprecated `tool` and
// `container-registry` commands: the tool definition file (`AppConf`) and the
// container-registry file (`CRConf`). Records hold data only; JSON members
// and YAML keys are written in declaration order.
//
// JSON and YAML leave out different empty members: an `InputElk` without
// dependencies writes "baseInput": {} to JSON but no `baseInput` key to YAML.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/yamlio/yaml_value.h"

namespace cli {

struct InputCustomApp {
  std::string AppName;    // "appName"
  std::string ChartName;  // "chartName"
  std::string RepoUrl;    // "repoUrl"
  std::string Namespace;  // "namespace"
  std::string Version;    // "version"
  std::string Values;     // "values"
};

struct BaseInput {
  std::vector<std::string> Dependencies;  // "dependencies", left out of JSON when empty
};

struct ConfigElk {
  std::string Username;  // "username"
  std::string Password;  // "password" (a secret)
  std::string Endpoint;  // "endpoint"
};

struct InputElk {
  BaseInput BaseInput_;  // "baseInput": always in JSON, left out of YAML when empty
  ConfigElk Config;      // "config"
};

struct ConfigLoki {
  std::string S3Bucket;  // "s3Bucket"
  std::string S3Region;  // "s3Region"
  std::string IamRole;   // "iamRole"
};

struct InputGrafana {
  std::string DomainName;  // "domainName"
  std::string Username;    // "username"
  std::string Password;    // "password" (a secret)
  ConfigLoki Loki;         // "loki"
};

/// One entry per tool; absent or empty tools leave no key.
struct CapsulesStruct {
  std::optional<InputCustomApp> Custom;  // "custom"
  std::string Clickhouse;                // "clickhouse"
  std::optional<InputElk> Elk;           // "elk"
  std::string Datadog;                   // "datadog"
  std::optional<InputGrafana> Grafana;   // "grafana"
};

/// Body of the installation calls.
struct InstallCapsulesBody {
  std::string Environment;         // "environment"
  std::string Region;              // "region"
  std::string ClusterName;         // "clusterName"
  CapsulesStruct Capsules;         // "capsules"
  bool WaitForCompletion = false;  // "wait_for_completion"
};

/// Answer of the installation and log-test calls.
struct ConnectionResponse {
  std::string Response;    // "response"
  std::string Uuid;        // "uuid": names the log stream
  std::string WorkflowId;  // "workflowId", left out when empty
};

struct AppDeleteRequest {
  std::string AppName;        // "app_name"
  std::string ClusterName;    // "cluster_name"
  std::string Environment;    // "environment"
  std::string ClusterRegion;  // "cluster_region"
  std::string Namespace;      // "namespace"
};

/// Body of the removal call.
struct ToolDeleteRequest {
  std::string Version;                                // "version"
  std::string Kind;                                   // "kind"
  std::optional<std::vector<AppDeleteRequest>> Spec;  // "spec", null when absent
};

/// One element of the removal call's answer.
struct AppDeleteResponse {
  std::string AppName;        // "app_name"
  std::string ClusterName;    // "cluster_name"
  std::string Environment;    // "environment"
  std::string ClusterRegion;  // "cluster_region"
  std::string Namespace;      // "namespace"
  std::string Status;         // "status"
};

/// An entry of the list of supported tools.
struct Info {
  std::string Name;         // "name"
  std::string Description;  // "description"
};

/// The tool definition file.
struct AppConf {
  std::string Kind;          // "kind": "tool" in generated files
  std::string Version;       // "version": "v1" in generated files
  InstallCapsulesBody Spec;  // "spec"
};

/// The environment a container registry belongs to.
struct EnvironmentRequest {
  std::string Name;    // "name"
  std::string Region;  // "region"
};

struct CreateContainerRegistryConfig {
  std::string Name;                 // "name"
  std::string Username;             // "username"
  std::string URL;                  // "url"
  std::string AccessToken;          // "accessToken": the registry password
  std::uint64_t EnvironmentID = 0;  // "environmentID", left out when zero
  std::string EnvironmentName;      // "environmentName", left out when empty
};

struct CRSpec {
  EnvironmentRequest Environment;                   // "environment"
  std::string ClusterName;                          // "clusterName"
  std::string ClusterID;                            // "clusterId", left out when empty
  CreateContainerRegistryConfig ContainerRegistry;  // "container-registry"
};

/// The container-registry file.
struct CRConf {
  std::string Version;  // "version": "v1" in generated files
  std::string Kind;     // "kind": "container-registry" in generated files
  CRSpec Spec;          // "spec"
};

/// The keys of the tools present in `capsules` (those its JSON and YAML
/// forms hold), in declaration order.
std::vector<std::string> ToolNames(const CapsulesStruct& capsules);

std::string ToJson(const InstallCapsulesBody& body);
std::string ToJson(const ToolDeleteRequest& body);
std::string ToJson(const ConnectionResponse& answer);

errors::Status FromJson(std::string_view text, ConnectionResponse* out);
errors::Status FromJson(std::string_view text, std::vector<AppDeleteResponse>* out);

/// The YAML forms of the two files.
yamlio::YamlValue ToYaml(const AppConf& conf);
yamlio::YamlValue ToYaml(const CRConf& conf);

/// Decoders from a parsed document. Keys match exactly, unknown keys are
/// ignored, null reads as empty; a value of the wrong kind fails with "yaml:
/// unmarshal errors: ...", naming the line and the kind.
errors::Result<AppConf> DecodeAppConf(const YAML::Node& doc);
errors::Result<CRConf> DecodeCRConf(const YAML::Node& doc);

}  // namespace cli

// The bodies and answers of the platform's tool endpoints (installation of
// add-on tools, their removal and the log test), as the plain REST client
// sends and reads them. Records hold data only; JSON members are written in
// declaration order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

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
  std::vector<std::string> Dependencies;  // "dependencies", left out when empty
};

struct ConfigElk {
  std::string Username;  // "username"
  std::string Password;  // "password" (a secret)
  std::string Endpoint;  // "endpoint"
};

struct InputElk {
  BaseInput BaseInput_;  // "baseInput", always written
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

std::string ToJson(const InstallCapsulesBody& body);
std::string ToJson(const ToolDeleteRequest& body);
std::string ToJson(const ConnectionResponse& answer);

errors::Status FromJson(std::string_view text, ConnectionResponse* out);
errors::Status FromJson(std::string_view text, std::vector<AppDeleteResponse>* out);

}  // namespace cli

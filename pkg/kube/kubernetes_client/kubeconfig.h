// The cluster controller's client configuration, in the layout of a
// Kubernetes client configuration file (a "kubeconfig"): named clusters,
// users and contexts pairing a cluster with a user, and the current context.
//
// `ToString` writes it as YAML with the keys "apiVersion", "clusters",
// "contexts", "current-context", "kind", "preferences" (an empty mapping when
// empty), "users"; a user's "token", "client-certificate-data" and
// "client-key-data" are left out when empty, every other key is always
// written. The text is what the workflow adaptor passes on as kubeconfig
// content; the real kubectl reads it. Names match byte for byte.
//
// Plain data without a lock: `AddToken` changes the record in place, so a
// record shared between threads (a controller's kubeconfig) must not be
// changed while others read it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"

namespace kube::kubernetes_client {

struct Cluster {
  std::string CertificateAuthorityData;  ///< "certificate-authority-data", base64
  std::string Server;                    ///< "server"
};
struct KubeCluster {
  ::kube::kubernetes_client::Cluster Cluster;  ///< "cluster"
  std::string Name;                            ///< "name"
};
struct Context {
  std::string Cluster;  ///< "cluster": a KubeCluster's name
  std::string User;     ///< "user": a KubeUser's name
};
struct KubeContext {
  ::kube::kubernetes_client::Context Context;  ///< "context"
  std::string Name;                            ///< "name"
};
struct User {
  std::string Token;                  ///< "token"
  std::string ClientCertificateData;  ///< "client-certificate-data"
  std::string ClientKeyData;          ///< "client-key-data"
};
struct KubeUser {
  std::string Name;                      ///< "name"
  ::kube::kubernetes_client::User User;  ///< "user"
};

/// The client configuration overrides `ToOverrides` gives.
struct ConfigOverrides {
  std::string CurrentContext;
  struct {
    std::string Server;
    std::string CertificateAuthorityData;  ///< bytes, decoded
  } ClusterInfo;
  struct {
    std::string Cluster;
    std::string AuthInfo;
  } Context;
  struct {
    std::string Token;
  } AuthInfo;
};

struct Kubeconfig {
  std::string APIVersion;
  std::vector<KubeCluster> Clusters;
  std::vector<KubeContext> Contexts;
  std::string CurrentContext;
  std::string Kind;
  nlohmann::json Preferences = nlohmann::json::object();
  std::vector<KubeUser> Users;

  /// The record as YAML; on failure logs "[kubeconfig] err converting
  /// kubeconfig to yaml %+v" and gives the error.
  errors::Result<std::string> ToString() const;
  /// The first context named `CurrentContext`, with its position (a copy).
  std::optional<std::pair<size_t, KubeContext>> GetCurrentContext() const;
  /// The first user named by the current context, with its position (a copy).
  std::optional<std::pair<size_t, KubeUser>> GetCurrentUser() const;
  /// Sets the current user's token; does nothing without a current user.
  void AddToken(const std::string& token);
  /// Overrides from every entry in order (the last of each list decides);
  /// certificate data that does not decode gives the bytes before the fault.
  ConfigOverrides ToOverrides() const;
};

/// Reads a kubeconfig text (the keys above; others are ignored).
errors::Result<Kubeconfig> ParseKubeconfig(const std::string& text);

}  // namespace kube::kubernetes_client

// helm's command-line environment settings, read from the environment when
// the server components start (nothing reads them yet).
#pragma once

#include <string>
#include <vector>

#include "pkg/config/environment.h"

namespace kube::helm {

struct EnvSettings {
  std::string namespace_;                 ///< HELM_NAMESPACE ("" means "default")
  std::string KubeContext;                ///< HELM_KUBECONTEXT
  std::string KubeToken;                  ///< HELM_KUBETOKEN
  std::string KubeAsUser;                 ///< HELM_KUBEASUSER
  std::vector<std::string> KubeAsGroups;  ///< HELM_KUBEASGROUPS, comma separated, without the
                                          ///< commas and blanks at its ends
  std::string KubeAPIServer;              ///< HELM_KUBEAPISERVER
  std::string KubeCaFile;                 ///< HELM_KUBECAFILE
  std::string PluginsDirectory;           ///< HELM_PLUGINS, else <data home>/helm/plugins
  std::string
      RegistryConfig;  ///< HELM_REGISTRY_CONFIG, else <config home>/helm/registry/config.json
  std::string
      RepositoryConfig;  ///< HELM_REPOSITORY_CONFIG, else <config home>/helm/repositories.yaml
  std::string RepositoryCache;  ///< HELM_REPOSITORY_CACHE, else <cache home>/helm/repository
  bool Debug = false;   ///< HELM_DEBUG, a Go boolean ("1", "t", "T", "true", "TRUE", "True")
  int MaxHistory = 10;  ///< HELM_MAX_HISTORY

  /// The namespace, "default" when unset.
  std::string Namespace() const { return namespace_.empty() ? "default" : namespace_; }
};

/// The settings from `env` with helm's defaults for what is unset (the
/// homes follow XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME, else
/// HOME/.local/share, HOME/.config and HOME/.cache).
EnvSettings New(const config::Environment& env);

/// The process-wide settings; `InitSettings` reads them at start-up.
const EnvSettings& Settings();
void InitSettings(const config::Environment& env);

}  // namespace kube::helm

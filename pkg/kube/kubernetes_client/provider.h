// The transport wrapper every Kubernetes client configuration of the server
// gets, supplied by the server's wiring.
//
// The wiring sets its provider before the first request; until then (and in
// tests) the provider installed at start-up gives the identity wrapper, which
// satisfies every caller.
#pragma once

#include <memory>

#include "pkg/kube/rest/transport.h"

namespace kube::kubernetes_client {

class KubeTransportWrapperProvider {
 public:
  virtual ~KubeTransportWrapperProvider() = default;
  /// The wrapper to put into a client configuration.
  virtual rest::TransportWrapper Wrapper() const = 0;
};

/// Installs the identity wrapper's provider unless one was set already
/// (start-up).
void InitKubeTransportWrapperProvider();
/// Installs the process-wide provider.
void SetKubeTransportWrapperProvider(std::shared_ptr<const KubeTransportWrapperProvider> provider);
/// The process-wide provider (the identity wrapper's when none was set).
std::shared_ptr<const KubeTransportWrapperProvider> GetKubeTransportWrapperProvider();

}  // namespace kube::kubernetes_client

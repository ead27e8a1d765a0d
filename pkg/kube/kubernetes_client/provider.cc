/*
 * Keeps one process-wide transport wrapper provider behind a mutex and hands out shared pointers
 * to it, so a caller's provider stays alive after another is set. The slot fills itself with the
 * identity provider on first use, and passing null to the setter puts an identity provider back.
 */
#include "pkg/kube/kubernetes_client/provider.h"

#include <mutex>

namespace kube::kubernetes_client {
namespace {

class IdentityProvider : public KubeTransportWrapperProvider {
 public:
  rest::TransportWrapper Wrapper() const override { return rest::IdentityWrapper(); }
};

std::mutex mu;
// The caller must hold mu, since the null check and the fill are separate steps on shared state.
std::shared_ptr<const KubeTransportWrapperProvider>& Current() {
  static auto* p = new std::shared_ptr<const KubeTransportWrapperProvider>();
  if (!*p) *p = std::make_shared<IdentityProvider>();
  return *p;
}

}  // namespace

void InitKubeTransportWrapperProvider() {
  std::lock_guard lock(mu);
  (void)Current();
}

void SetKubeTransportWrapperProvider(std::shared_ptr<const KubeTransportWrapperProvider> provider) {
  std::lock_guard lock(mu);
  Current() = provider ? std::move(provider) : std::make_shared<IdentityProvider>();
}

std::shared_ptr<const KubeTransportWrapperProvider> GetKubeTransportWrapperProvider() {
  std::lock_guard lock(mu);
  return Current();
}

}  // namespace kube::kubernetes_client

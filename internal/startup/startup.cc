/*
 * Runs the start-up steps of the server components once per process and gives access to the tables
 * made on the way.
 */
#include "internal/startup/startup.h"

#include <atomic>
#include <mutex>

#include "internal/authz/authz.h"
#include "internal/infra/infra.h"
#include "internal/workflows/argo/manifest.h"
#include "pkg/aws/http.h"
#include "pkg/config/environment.h"
#include "pkg/kube/helm/settings.h"
#include "pkg/kube/kubernetes_client/provider.h"
#include "pkg/kube/rest/transport.h"
#include "repkg/mq/mq.h"
#include "repkg/mq/rabbitmq/rabbitmq.h"
#include "repkg/validation/validation.h"

namespace internal::startup {
namespace {

std::once_flag once;
std::atomic<bool> done{false};
StartupTables* tables = nullptr;

}  // namespace

void InitServerComponents() {
  // Threads that arrive during the first run wait until it ends, so no caller returns to
  // half-built registries.
  std::call_once(once, [] {
    kube::helm::InitSettings(config::ProcessEnv());
    repkg::validation::RegisterValidations();
    repkg::mq::InitRegistries();
    repkg::mq::rabbitmq::RegisterDriver();
    aws::Initialize();
    kube::rest::Initialize();
    kube::kubernetes_client::InitKubeTransportWrapperProvider();
    authz::RegisterModules();
    (void)infra::ResourceCatalogue();
    (void)infra::KubeClusterKinds();
    tables = new StartupTables();
    (void)workflows::argo::WorkflowTypeFiles();
    // Set last, so that a true `Initialized()` means every step above has finished.
    done = true;
  });
}

bool Initialized() { return done.load(); }

StartupTables& Tables() {
  // Ensures that `tables` is set before it is dereferenced.
  InitServerComponents();
  return *tables;
}

}  // namespace internal::startup

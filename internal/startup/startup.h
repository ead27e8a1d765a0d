// The start-up of the server components: builds every process-wide registry
// once, each before the packages that register into it.
//
// Every program that links the server components calls
// `InitServerComponents()` before it serves anything (tests call it too);
// later calls do nothing, so a second call cannot register a module twice.
// `zel` does not link the server components and never calls it.
//
// The order (a registry comes before the packages that register into it):
//   1. the rows' error values (pkg/models; fixed before main)
//   2. the helm settings from the environment (pkg/kube/helm)
//   3. the code records and error values (repkg/ierror; fixed before main)
//   4. the "enum" tag and the two label rules (repkg/validation)
//   5. the queue registries and the "rabbitmq" driver (repkg/mq, repkg/mq/rabbitmq)
//   6. the AWS layer: libcurl's global state and the service descriptions (pkg/aws)
//   7. the Kubernetes layer: libcurl's global state (pkg/kube/rest) and the
//      identity transport wrapper until the wiring sets its provider
//      (pkg/kube/kubernetes_client)
//   8. the authorisation modules "organization" and "workflows" (internal/authz)
//   9. the resource catalogue per cloud and four empty tables (internal/infra, below)
//  10. the initiator-callback registry and the workflow phase table
//      (internal/workflows/service)
//  11. the workflow-type table (internal/workflows/argo)
//  12. the add-on hooks per cloud and resource (internal/infra/hooks)
#pragma once

#include <any>
#include <map>
#include <string>

namespace internal::startup {

/// Runs the start-up steps once; safe to call again, from any thread.
void InitServerComponents();

/// Whether the start-up ran.
bool Initialized();

/// The four tables the environment service, the cloud service, the lock
/// package and the request middleware keep; made empty at start-up for
/// those packages to fill.
struct StartupTables {
  std::map<std::string, std::any> environment;
  std::map<std::string, std::any> cloud;
  std::map<std::string, std::any> locks;
  std::map<std::string, std::any> middleware;
};
StartupTables& Tables();

}  // namespace internal::startup

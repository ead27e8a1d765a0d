/*
 * Serves two fixed permission tables and keeps a process-wide map from module name to the object
 * that serves each. RegisterModules builds both hooks and passes them through Register, which
 * takes the mutex, while AuthzHooks hands out a reference to the same map without it. Registration
 * therefore has to be finished before other threads read the map.
 */
#include "internal/authz/authz.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace internal::authz {
namespace {

class OrganizationAuthzHook : public IAuthzHook {
 public:
  std::map<std::string, std::string> HTTPRouteToAction() const override {
    return {{"GET /organization", "organization.organization.get"},
            {"POST /organization", "organization.organization.create"},
            {"PATCH /organization", "organization.organization.update"},
            {"GET /organizations", "organization.organizations.get"}};
  }
  std::map<RoleType, std::vector<std::string>> RoleTypeToActions() const override {
    // The lists do not build on each other: the owner's names the update but none of the viewer's
    // actions, so a role grants just what its own list says.
    return {{"viewer",
             {"organization.organization.get", "organization.organizations.get",
              "organization.organization.create"}},
            {"developer", {}},
            {"maintainer", {}},
            {"admin", {}},
            {"owner", {"organization.organization.update"}}};
  }
};

class WorkflowsAuthzHook : public IAuthzHook {
 public:
  std::map<std::string, std::string> HTTPRouteToAction() const override {
    // Both GET routes share one action, so a single grant covers the two paths.
    return {{"GET /workflow", "workflows.workflow.get"},
            {"GET /workflow/:id", "workflows.workflow.get"},
            {"POST /workflow", "workflows.workflow.create"},
            {"POST /workflow/:id/action", "workflows.workflow.trigger-action"},
            {"POST /workflow/:id/callback", "workflows.workflow.callback"}};
  }
  std::map<RoleType, std::vector<std::string>> RoleTypeToActions() const override {
    return {{"viewer", {"workflows.workflow.get"}},
            {"developer", {"workflows.workflow.trigger-action"}},
            {"maintainer", {"workflows.workflow.create", "workflows.workflow.callback"}},
            {"admin", {}},
            {"owner", {}}};
  }
};

std::mutex mu;
std::map<std::string, std::shared_ptr<const IAuthzHook>>& Registry() {
  // Made on the first call and not deleted, so code that runs during static destruction can still
  // reach it.
  static auto* r = new std::map<std::string, std::shared_ptr<const IAuthzHook>>();
  return *r;
}

}  // namespace

std::shared_ptr<const IAuthzHook> NewOrganizationAuthzHook() {
  return std::make_shared<OrganizationAuthzHook>();
}
std::shared_ptr<const IAuthzHook> NewWorkflowsAuthzHook() {
  return std::make_shared<WorkflowsAuthzHook>();
}

const std::map<std::string, std::shared_ptr<const IAuthzHook>>& AuthzHooks() { return Registry(); }

void Register(const std::string& module, std::shared_ptr<const IAuthzHook> hook) {
  std::lock_guard lock(mu);
  // Checked before the store, because operator[] would silently replace the hook already there.
  if (Registry().count(module)) {
    std::fprintf(stderr, "module '%s' is already present\n", module.c_str());
    std::abort();
  }
  Registry()[module] = std::move(hook);
}

// Runs once per process: a second call finds "organization" present and aborts.
void RegisterModules() {
  Register("organization", NewOrganizationAuthzHook());
  Register("workflows", NewWorkflowsAuthzHook());
}

}  // namespace internal::authz

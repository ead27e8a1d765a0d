/*
 * Compares the hooks' tables with full literal copies, then checks the shared registry after
 * start-up registration. The first test asks the hooks directly and leaves the registry untouched,
 * so the two tests can run in either order. A deliberate change to a table needs the same change
 * here.
 */
#include "internal/authz/authz.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace internal::authz {
namespace {

using Routes = std::map<std::string, std::string>;
using Roles = std::map<RoleType, std::vector<std::string>>;

// Every route and every role list of both modules, whole: a wrong, missing
// or extra entry, or a list in another order, fails.
TEST(AuthzTest, TablesOfBothModules) {
  struct Module {
    const char* name;
    std::shared_ptr<const IAuthzHook> hook;
    Routes routes;
    Roles roles;
  };
  const Module modules[] = {
      {"organization",
       NewOrganizationAuthzHook(),
       {{"GET /organization", "organization.organization.get"},
        {"POST /organization", "organization.organization.create"},
        {"PATCH /organization", "organization.organization.update"},
        {"GET /organizations", "organization.organizations.get"}},
       {{"viewer",
         {"organization.organization.get", "organization.organizations.get",
          "organization.organization.create"}},
        {"developer", {}},
        {"maintainer", {}},
        {"admin", {}},
        {"owner", {"organization.organization.update"}}}},
      {"workflows",
       NewWorkflowsAuthzHook(),
       {{"GET /workflow", "workflows.workflow.get"},
        {"GET /workflow/:id", "workflows.workflow.get"},
        {"POST /workflow", "workflows.workflow.create"},
        {"POST /workflow/:id/action", "workflows.workflow.trigger-action"},
        {"POST /workflow/:id/callback", "workflows.workflow.callback"}},
       {{"viewer", {"workflows.workflow.get"}},
        {"developer", {"workflows.workflow.trigger-action"}},
        {"maintainer", {"workflows.workflow.create", "workflows.workflow.callback"}},
        {"admin", {}},
        {"owner", {}}}},
  };
  for (const Module& m : modules) {
    // Names the module in a failure, since the same expectations run for both.
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.hook->HTTPRouteToAction(), m.routes);
    EXPECT_EQ(m.hook->RoleTypeToActions(), m.roles);  // empty lists present, not absent

    // Every call gives a fresh map.
    auto routes = m.hook->HTTPRouteToAction();
    // The edits touch this test's own maps; a hook that gave out shared state would show "changed"
    // in the two comparisons that end the loop.
    routes.begin()->second = "changed";
    auto roles = m.hook->RoleTypeToActions();
    roles["viewer"].push_back("changed");
    EXPECT_EQ(m.hook->HTTPRouteToAction(), m.routes);
    EXPECT_EQ(m.hook->RoleTypeToActions(), m.roles);
  }
}

// RegisterModules can run only once per process, so this is the one test here that calls it.
TEST(AuthzDeathTest, RegistryHoldsBothModulesAndRefusesADuplicate) {
  RegisterModules();
  ASSERT_EQ(AuthzHooks().size(), 2u);
  EXPECT_TRUE(AuthzHooks().count("organization"));
  EXPECT_TRUE(AuthzHooks().count("workflows"));
  // The duplicate is tried in a child process, so the abort does not end the test run; the message
  // is matched against the child's standard error.
  EXPECT_DEATH(Register("workflows", NewWorkflowsAuthzHook()),
               "module 'workflows' is already present");
}

}  // namespace
}  // namespace internal::authz

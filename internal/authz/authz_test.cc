#include "internal/authz/authz.h"

#include <gtest/gtest.h>

namespace internal::authz {
namespace {

TEST(AuthzTest, TablesOfBothModules) {
  auto org = NewOrganizationAuthzHook();
  auto wf = NewWorkflowsAuthzHook();
  EXPECT_EQ(org->HTTPRouteToAction().size(), 4u);
  EXPECT_EQ(org->HTTPRouteToAction()["PATCH /organization"], "organization.organization.update");
  auto routes = wf->HTTPRouteToAction();
  EXPECT_EQ(routes.size(), 5u);
  EXPECT_EQ(routes["GET /workflow"], "workflows.workflow.get");
  EXPECT_EQ(routes["GET /workflow/:id"], "workflows.workflow.get");
  EXPECT_EQ(routes["POST /workflow/:id/action"], "workflows.workflow.trigger-action");

  auto roles = org->RoleTypeToActions();
  EXPECT_EQ(roles.size(), 5u);
  ASSERT_TRUE(roles.count("developer"));
  EXPECT_TRUE(roles["developer"].empty());  // present and empty
  EXPECT_EQ(roles["viewer"], (std::vector<std::string>{"organization.organization.get",
                                                       "organization.organizations.get",
                                                       "organization.organization.create"}));
  auto wroles = wf->RoleTypeToActions();
  EXPECT_EQ(wroles["maintainer"],
            (std::vector<std::string>{"workflows.workflow.create", "workflows.workflow.callback"}));
  EXPECT_TRUE(wroles.count("owner") && wroles["owner"].empty());

  // Every call gives a fresh map.
  routes["GET /workflow"] = "changed";
  EXPECT_EQ(wf->HTTPRouteToAction()["GET /workflow"], "workflows.workflow.get");
}

TEST(AuthzDeathTest, RegistryHoldsBothModulesAndRefusesADuplicate) {
  RegisterModules();
  ASSERT_EQ(AuthzHooks().size(), 2u);
  EXPECT_TRUE(AuthzHooks().count("organization"));
  EXPECT_TRUE(AuthzHooks().count("workflows"));
  EXPECT_DEATH(Register("workflows", NewWorkflowsAuthzHook()),
               "module 'workflows' is already present");
}

}  // namespace
}  // namespace internal::authz

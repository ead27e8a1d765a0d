#include "pkg/types/claims.h"

#include <gtest/gtest.h>

namespace types {
namespace {

// The caller's claims as the request context stores them: every member may
// be absent or null; "tenant_ids" stays absent then (an empty list is a
// list). What is not a claims object, or a member of another kind, is
// refused: a user id is a whole number of at least zero.
TEST(ClaimsTest, ReadBackAndRefusals) {
  XTessaryClaims full;
  full.Roles = {"admin", "viewer"};
  full.OrgID = "org-1";
  full.UserID = 18446744073709551615u;
  full.TenantIds = std::vector<std::string>{"t1"};
  auto back = ClaimsFromJson(ToJson(full));
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->Roles, full.Roles);
  EXPECT_EQ(back->OrgID, "org-1");
  EXPECT_EQ(back->UserID, full.UserID);
  EXPECT_EQ(back->TenantIds, full.TenantIds);

  for (const char* text : {"{}", R"({"roles":null,"organization_id":null,"user_id":null,
                                      "tenant_ids":null})"}) {
    SCOPED_TRACE(text);
    auto c = ClaimsFromJson(text);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    EXPECT_TRUE(c->Roles.empty());
    EXPECT_EQ(c->OrgID, "");
    EXPECT_EQ(c->UserID, 0u);
    EXPECT_FALSE(c->TenantIds.has_value());
  }
  auto empty_list = ClaimsFromJson(R"({"tenant_ids":[],"user_id":0})");
  ASSERT_TRUE(empty_list.ok());
  ASSERT_TRUE(empty_list->TenantIds.has_value());
  EXPECT_TRUE(empty_list->TenantIds->empty());

  for (const char* text : {"", "not json", "[]", "null", "7", R"({"user_id":-1})",
                           R"({"user_id":7.5})", R"({"user_id":"7"})", R"({"organization_id":5})",
                           R"({"roles":"admin"})", R"({"tenant_ids":[1]})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ClaimsFromJson(text).ok());
  }
}

}  // namespace
}  // namespace types
